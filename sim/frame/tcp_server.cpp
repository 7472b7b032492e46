/*
 * Accepts connections on a loopback address in one thread and runs the shared handler for each in
 * a thread of its own. The accept loop adds sessions and, when another connection comes, joins
 * those that have ended; stop() wakes the loop and the handlers and joins the rest. mutex_ guards
 * the session list, the closing of session sockets and the finished marks.
 */
#include "sim/tcp_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>

#include "platform/files.h"
#include "sim/loopback.h"

namespace zym::sim {

struct TcpServer::Session {
  net::TcpClient socket;
  uint32_t peerAddress = 0;
  uint16_t peerPort = 0;
  std::thread thread;
  std::atomic<bool> finished{false};
};

TcpServer::TcpServer() = default;
TcpServer::~TcpServer() { stop(); }

bool TcpServer::start(Handler handler, uint16_t port, uint32_t address, std::string* error) {
  if (acceptThread_.joinable()) {
    if (error) *error = "the server is already running";
    return false;
  }
  if (!checkDestination(address, error)) return false;
  net::SocketError e;
  if (!listener_.listen(address, port, &e)) {
    if (error) *error = e.message;
    return false;
  }
  port_ = listener_.port();
  // Stored before the accept thread starts. Sessions call this one object concurrently, so state
  // it shares needs its own locking.
  handler_ = std::move(handler);
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void TcpServer::acceptLoop() {
  while (!stop_.requested()) {
    pollfd p[2] = {{listener_.fd(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents || stop_.requested()) break;
    int fd = listener_.accept(Millis(0));
    if (fd < 0) continue;
    auto s = std::make_unique<Session>();
    s->socket.adopt(fd);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
      s->peerAddress = ntohl(peer.sin_addr.s_addr);
      s->peerPort = ntohs(peer.sin_port);
    }
    ++accepted_;
    Session* raw = s.get();
    // Held until raw->thread is assigned: a handler that returns at once must wait for mutex_
    // before it marks itself finished, so its session is not reaped without a thread to join.
    std::lock_guard lock(mutex_);
    reapFinished(false);
    sessions_.push_back(std::move(s));
    raw->thread = std::thread([this, raw] {
      Connection c{raw->socket, stop_, raw->peerAddress, raw->peerPort};
      handler_(c);
      std::lock_guard lock(mutex_);
      // The client sees the end of the connection when its handler returns.
      raw->socket.close();
      raw->finished = true;
      sessionEnded_.notify_all();
    });
  }
}

// Called with mutex_ held.
void TcpServer::reapFinished(bool all) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // finished is set under mutex_, so a thread seen as finished here no longer needs the lock and
    // the join cannot deadlock.
    if (all || (*it)->finished) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

unsigned TcpServer::active() const {
  std::lock_guard lock(mutex_);
  unsigned n = 0;
  // Ended sessions stay listed until they are reaped, so the list's size could be too high.
  for (const auto& s : sessions_) n += s->finished ? 0 : 1;
  return n;
}

bool TcpServer::stop(std::chrono::milliseconds timeout) {
  if (!acceptThread_.joinable()) return true;
  stop_.request();
  // Joined first, so that no session is added after the sockets are shut down.
  acceptThread_.join();
  listener_.close();
  std::unique_lock lock(mutex_);
  // Shutting the sockets down ends every wait a handler has on them.
  for (auto& s : sessions_)
    if (s->socket.connected()) ::shutdown(s->socket.fd(), SHUT_RDWR);
  // The timeout bounds only this wait. The joins below last as long as the handlers do, and the
  // result tells whether they ended in time.
  bool inTime = sessionEnded_.wait_for(lock, timeout, [this] {
    for (const auto& s : sessions_)
      if (!s->finished) return false;
    return true;
  });
  if (!inTime) debug::output("zymsim: a connection handler did not end in time; waiting for it");
  // Joining without the lock: a late handler takes it to mark itself done.
  std::list<std::unique_ptr<Session>> left;
  left.swap(sessions_);
  lock.unlock();
  for (auto& s : left)
    if (s->thread.joinable()) s->thread.join();
  return inTime;
}

}  // namespace zym::sim
