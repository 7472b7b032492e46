// The ui seam: forwards to the installed back end, or answers alone when
// nobody can show a window, and owns the post queue that carries work from
// worker threads to the window thread.
#include "platform/ui.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/files.h"

namespace zym::ui {
namespace {

struct PostedCall {
  uint64_t seq;
  std::function<void()> fn;
};

// Module-wide state of the seam. Two locks: backendMutex keeps a back end
// alive while a worker wakes it (installBackend waits for that), queueMutex
// guards the post queue and is never held while a posted function runs,
// since such a function may post again or pump.
struct UiState {
  std::mutex backendMutex;
  std::atomic<Backend*> backend{nullptr};

  std::mutex queueMutex;
  std::deque<PostedCall> queue;
  uint64_t nextSeq = 0;

  std::atomic<bool> quitRequested{false};
};

UiState& state() {
  static UiState s;
  return s;
}

void debugLine(std::string_view caption, std::string_view text) {
  std::string line;
  line.reserve(caption.size() + 2 + text.size());
  line.append(caption).append(": ").append(text);
  debug::output(line);
}

}  // namespace

Answer defaultAnswer(Buttons buttons) {
  switch (buttons) {
    case Buttons::Ok:
    case Buttons::OkCancel:
      return Answer::Ok;
    case Buttons::YesNo:
    case Buttons::YesNoCancel:
      return Answer::Yes;
    case Buttons::RetryCancel:
      return Answer::Retry;
    case Buttons::AbortRetryIgnore:
      return Answer::Abort;
  }
  return Answer::Ok;
}

Answer messageBox(std::string_view caption, std::string_view text, Buttons buttons, Icon icon) {
  if (Backend* b = backend()) return b->messageBox(caption, text, buttons, icon);
  debugLine(caption, text);
  return defaultAnswer(buttons);
}

bool question(std::string_view caption, std::string_view text) {
  return messageBox(caption, text, Buttons::YesNo, Icon::Question) == Answer::Yes;
}

std::optional<std::string> prompt(std::string_view caption, std::string_view label,
                                  std::string_view defaultText) {
  if (Backend* b = backend()) return b->prompt(caption, label, defaultText);
  debugLine(caption, label);
  return std::nullopt;
}

int showDialog(DialogLogic& logic, const ViewRunner& view, int defaultResult) {
  if (Backend* b = backend()) return b->showDialog(logic, view, defaultResult);
  return defaultResult;
}

void processMessages() {
  if (Backend* b = backend()) b->processEvents();
  drainPosted();
}

BusyCursor::BusyCursor() { setBusy(true); }
BusyCursor::~BusyCursor() { setBusy(false); }

void setBusy(bool busy) {
  if (Backend* b = backend()) b->setBusy(busy);
}

void requestQuit() {
  state().quitRequested = true;
  if (Backend* b = backend()) b->quit();
}

bool quitRequested() { return state().quitRequested; }

void clearQuitRequest() { state().quitRequested = false; }

void post(std::function<void()> fn) {
  if (!fn) return;
  UiState& s = state();
  {
    std::lock_guard lock(s.queueMutex);
    s.queue.push_back(PostedCall{s.nextSeq++, std::move(fn)});
  }
  std::lock_guard lock(s.backendMutex);
  if (Backend* b = s.backend.load()) b->wake();
}

int drainPosted() {
  UiState& s = state();
  // Only what was queued when the drain began: a function that posts again
  // runs at the next drain instead of keeping this one busy for ever. A
  // nested drain (a posted function that pumps) takes from the same front,
  // so the order stays the order of posting.
  uint64_t limit;
  {
    std::lock_guard lock(s.queueMutex);
    limit = s.nextSeq;
  }
  int ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(s.queueMutex);
      if (s.queue.empty() || s.queue.front().seq >= limit) break;
      fn = std::move(s.queue.front().fn);
      s.queue.pop_front();
    }
    fn();
    ++ran;
  }
  return ran;
}

Answer messageBoxFromWorker(std::string_view caption, std::string_view text, Buttons buttons, Icon icon) {
  if (backend() == nullptr) return messageBox(caption, text, buttons, icon);
  auto answer = std::make_shared<std::promise<Answer>>();
  std::future<Answer> result = answer->get_future();
  post([answer, caption = std::string(caption), text = std::string(text), buttons, icon] {
    answer->set_value(messageBox(caption, text, buttons, icon));
  });
  return result.get();
}

void installBackend(Backend* b) {
  UiState& s = state();
  std::lock_guard lock(s.backendMutex);
  s.backend = b;
}

Backend* backend() { return state().backend.load(); }

}  // namespace zym::ui
