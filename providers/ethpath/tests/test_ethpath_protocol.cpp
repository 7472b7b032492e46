// Channel operations of the Ethernet provider against the simulated server.
#include <cstring>
#include <numeric>
#include <vector>

#include "eth_test_server.h"

namespace zym::ethpath::testing {
namespace {

using sim::RemoteFaults;
using namespace std::chrono_literals;

// Reads the 16-bit big-endian count field from each recorded request of one command, in the order
// the server got them. countOffset is the field's place in the payload: 2 for the parallel
// transfers below, 0 for serial reads. Nothing checks the payload's length here, so the command
// must carry at least countOffset + 2 bytes.
std::vector<uint16_t> countsOf(const std::vector<sim::RemoteServer::Request>& requests, uint16_t command,
                               size_t countOffset) {
  std::vector<uint16_t> counts;
  for (const auto& r : requests)
    if (r.command == command) counts.push_back(getBe16(r.payload.data() + countOffset));
  return counts;
}

// The braces given to openParallel hold the TCP delay, the latency and the keep-alive time.
// Opening sends exactly three requests, and their order matters: remote path, keep-alive time,
// channel.
TEST_F(EthServerTest, OpenSendsRemotePathKeepAliveTimeAndChannelOpen) {
  auto p = openParallel({0, kLatency, 5000});
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].command, kOpenRemotePath);
  // The path number travels as four bytes, high byte first, so path 3 is 0, 0, 0, 3.
  EXPECT_EQ(std::vector<uint8_t>(requests[0].payload.begin(), requests[0].payload.begin() + 4),
            (std::vector<uint8_t>{0, 0, 0, 3}));
  EXPECT_GT(requests[0].payload.size(), 4u);  // the program's file name follows
  EXPECT_EQ(requests[1].command, kKeepAliveTime);
  EXPECT_EQ(getBe16(requests[1].payload.data()), 5000);
  EXPECT_EQ(requests[2].command, kParallelOpen);
  EXPECT_EQ(getBe16(requests[2].payload.data()), 4096);
  EXPECT_EQ(p->maxFrame(), 1024);

  // The log is emptied first, so an empty log after the second open proves that the provider
  // refused it by itself, from its own state.
  server.clearRequests();
  EXPECT_EQ(p->parallelOpen(4096), PR_OPEN_FAILED);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(p->parallelClose(), PR_OK);
  EXPECT_EQ(p->parallelClose(), PR_NOT_OPEN);
  uint8_t b;
  EXPECT_EQ(p->parallelRead(0, &b, 1, 0, false), PR_NOT_OPEN);
}

TEST_F(EthServerTest, SerialOpenCarriesTheRemotePathAndLineSettings) {
  auto p = openSerial();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(requests[0].payload.begin(), requests[0].payload.begin() + 4),
            (std::vector<uint8_t>{0, 0, 0, 4}));
  EXPECT_EQ(requests[2].command, kSerialOpen);
  // Comparing the whole payload fixes both its length of seven bytes and the order of the settings
  // in it.
  EXPECT_EQ(requests[2].payload, (std::vector<uint8_t>{0, 0, 0xE1, 0, 8, 0, 0}));
  EXPECT_TRUE(device->isOpen());
}

// The piece sizes follow from the frame limit of 1024. A write piece is 1024 - 8 = 1016 bytes, so
// 3000 splits into 1016, 1016 and 968. A read piece is 1024 - 4 = 1020, giving 1020, 1020 and 960.
// A verified write holds 1024 - 10 = 1014, so 2000 becomes 1014 and 986.
TEST_F(EthServerTest, TransfersAreCutIntoPiecesByMaxFrame) {
  auto p = openParallel();
  std::vector<uint8_t> data(3000);
  // The byte values wrap after 255. As no full piece is a multiple of 256 long, a piece stored at
  // the wrong place would show in the comparison.
  std::iota(data.begin(), data.end(), 0);
  server.clearRequests();
  ASSERT_EQ(p->parallelWrite(100, data.data(), 3000, 0, false), PR_OK);
  EXPECT_EQ(countsOf(server.requests(), kParallelWrite, 2), (std::vector<uint16_t>{1016, 1016, 968}));
  server.clearRequests();
  std::vector<uint8_t> back(3000);
  ASSERT_EQ(p->parallelRead(100, back.data(), 3000, 0, false), PR_OK);
  EXPECT_EQ(countsOf(server.requests(), kParallelRead, 2), (std::vector<uint16_t>{1020, 1020, 960}));
  EXPECT_EQ(back, data);
  server.clearRequests();
  ASSERT_EQ(p->parallelWrite(0, data.data(), 2000, 3, true), PR_OK);
  EXPECT_EQ(countsOf(server.requests(), kParallelVerifyWrite, 2), (std::vector<uint16_t>{1014, 986}));
  ASSERT_EQ(p->parallelRead(0, back.data(), 2000, 3, true), PR_OK);
  // Only the first 2000 bytes belong to this read; the rest of back still holds the earlier
  // transfer.
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 2000, data.begin()));
}

// The count goes in as the number of bytes wanted and comes back as the number received. Running
// out of time is not an error: the call still answers PR_OK, with 40 of 100 bytes or with none.
TEST_F(EthServerTest, SerialReadsFullPartialAndNone) {
  auto p = openSerial();
  std::vector<uint8_t> queued(100, 0x41);
  device->queue(queued);
  std::vector<uint8_t> buf(2000, 0);
  uint16_t count = 100;
  EXPECT_EQ(p->serialRead(buf.data(), &count, 200), PR_OK);
  EXPECT_EQ(count, 100);

  device->queue(std::vector<uint8_t>(40, 0x42));
  count = 100;
  EXPECT_EQ(p->serialRead(buf.data(), &count, 50), PR_OK);
  EXPECT_EQ(count, 40);

  count = 100;
  EXPECT_EQ(p->serialRead(buf.data(), &count, 20), PR_OK);
  EXPECT_EQ(count, 0);

  // More than one piece: the first full piece, then the rest.
  device->queue(std::vector<uint8_t>(1500, 0x43));
  count = 1500;
  server.clearRequests();
  EXPECT_EQ(p->serialRead(buf.data(), &count, 200), PR_OK);
  EXPECT_EQ(count, 1500);
  // A serial read piece is 1024 - 6 = 1018 bytes, and 1500 - 1018 leaves 482 for the second
  // request.
  EXPECT_EQ(countsOf(server.requests(), kSerialRead, 0), (std::vector<uint16_t>{1018, 482}));

  RemoteFaults f;
  // A bare success status without data means "nothing received" for a serial read. The parallel
  // read treats the same reply as a failure, see BareSuccessWithoutData below.
  f.statusOnly[kSerialRead] = 0;
  server.setFaults(f);
  count = 100;
  EXPECT_EQ(p->serialRead(buf.data(), &count, 20), PR_OK);
  EXPECT_EQ(count, 0);
}

TEST_F(EthServerTest, SerialWritesAndAmounts) {
  auto p = openSerial();
  // 1500 bytes do not fit into one frame of 1024, so the returned count has to be the sum over
  // several pieces.
  std::vector<uint8_t> data(1500, 0x55);
  uint16_t count = 1500;
  EXPECT_EQ(p->serialWrite(data.data(), &count, 100), PR_OK);
  EXPECT_EQ(count, 1500);
  EXPECT_EQ(device->heard(), data);
  device->queue(std::vector<uint8_t>(7, 1));
  uint16_t amount = 0;
  EXPECT_EQ(p->serialAmount(kSerialGetInAmount, &amount), PR_OK);
  EXPECT_EQ(amount, 7);
  EXPECT_EQ(p->serialAmount(kSerialGetOutAmount, &amount), PR_OK);
  EXPECT_EQ(amount, 0);
}

TEST_F(EthServerTest, OversizeSerialReplyIsRefusedAndNeverOverrunsTheBuffer) {
  auto p = openSerial();
  RemoteFaults f;
  f.oversizeSerial = 8;
  server.setFaults(f);
  device->queue(std::vector<uint8_t>(10, 0x11));
  // The buffer is twice as long as the request. The ten bytes behind the requested ten act as a
  // guard area, wide enough to show the eight extra bytes if they were copied.
  std::vector<uint8_t> buf(20, 0xCC);
  uint16_t count = 10;
  EXPECT_EQ(p->serialRead(buf.data(), &count, 100), PR_FAILED);
  // A refused reply counts as nothing received, so the caller must not use the buffer's contents.
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(std::all_of(buf.begin() + 10, buf.end(), [](uint8_t b) { return b == 0xCC; }));
}

// Faults of one read exchange: what the call answers and whether the link
// stays up for the next one.
struct ReadFaultCase {
  const char* name;
  // Sets up the fault on an otherwise empty RemoteFaults.
  std::function<void(RemoteFaults&)> fault;
  ProviderResult result;
  // Also selects the second half of the test: a repeated read must succeed, or must fail without
  // traffic.
  bool linkStaysUp;
};

class ReadFaults : public EthServerTest, public ::testing::WithParamInterface<ReadFaultCase> {};

TEST_P(ReadFaults, AnswerAndLinkState) {
  // A second of latency: the late reply's wait runs out once per case.
  auto p = openParallel({0, 1000, 10000});
  // The faults are set only after the open, so the opening requests run undisturbed.
  RemoteFaults f;
  GetParam().fault(f);
  server.setFaults(f);
  std::vector<uint8_t> buf(64);
  EXPECT_EQ(p->parallelRead(0, buf.data(), 64, 0, false), GetParam().result);
  EXPECT_EQ(p->LinkUp != 0, GetParam().linkStaysUp);
  // With the faults gone, whatever the next read answers comes from the state the provider kept,
  // not from the server.
  server.setFaults({});
  if (GetParam().linkStaysUp) {
    EXPECT_EQ(p->parallelRead(0, buf.data(), 64, 0, false), PR_OK);
  } else {
    // A dead link answers at once, without traffic, and a late reply is
    // never taken for the next answer.
    server.clearRequests();
    EXPECT_EQ(p->parallelRead(0, buf.data(), 64, 0, false), PR_NO_HARDWARE);
    EXPECT_TRUE(server.requests().empty());
  }
}

// Replies whose frame can still be read to its end, such as a foreign status or one byte too many
// or too few, fail only their own call. A length below the header, a reply 6000 ms late against a
// latency of 1000, or a connection closed midway costs the link. A status from the server, here
// 0x1234, is passed on unchanged as the result.
INSTANTIATE_TEST_SUITE_P(
    EthPath, ReadFaults,
    ::testing::Values(
        ReadFaultCase{"ServerStatus", [](RemoteFaults& f) { f.statusOnly[kParallelRead] = 0x1234; }, 0x1234, true},
        ReadFaultCase{"BareSuccessWithoutData", [](RemoteFaults& f) { f.statusOnly[kParallelRead] = 0; }, PR_FAILED,
                      true},
        ReadFaultCase{"OneByteTooMany", [](RemoteFaults& f) { f.payloadDelta[kParallelRead] = 1; }, PR_FAILED, true},
        ReadFaultCase{"OneByteShort", [](RemoteFaults& f) { f.payloadDelta[kParallelRead] = -1; }, PR_FAILED, true},
        ReadFaultCase{"LengthBelowHeader", [](RemoteFaults& f) { f.lengthWord[kParallelRead] = 2; }, PR_FAILED, false},
        ReadFaultCase{"SplitByteByByte", [](RemoteFaults& f) { f.splitReplies = true; }, PR_OK, true},
        ReadFaultCase{"LateReply", [](RemoteFaults& f) { f.delay[kParallelRead] = 6000ms; }, PR_NO_HARDWARE, false},
        ReadFaultCase{"ClosedMidReply", [](RemoteFaults& f) { f.closeMidReply.insert(kParallelRead); },
                      PR_NO_HARDWARE, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame nobody asked for must not be taken as the answer to the next
// request, which would put every later read one reply out of step.
TEST_F(EthServerTest, UnaskedFrameEndsTheLink) {
  auto p = openParallel();
  std::vector<uint8_t> first(64), second(64);
  // Each of the 64 bytes differs from its neighbours, so data from another reply could not pass
  // for this block.
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i);
  memory->write(0, first.data(), first.size());
  RemoteFaults f;
  f.unaskedFrameAfter.insert(kParallelRead);
  server.setFaults(f);
  // The extra frame follows the proper reply, so this read still succeeds; the link is given up at
  // the next request.
  EXPECT_EQ(p->parallelRead(0, second.data(), 64, 0, false), PR_OK);
  EXPECT_EQ(second, first);
  server.setFaults({});
  EXPECT_EQ(p->parallelRead(64, second.data(), 64, 0, false), PR_NO_HARDWARE);
  EXPECT_EQ(p->LinkUp, 0);
  server.clearRequests();
  EXPECT_EQ(p->parallelRead(64, second.data(), 64, 0, false), PR_NO_HARDWARE);
  EXPECT_TRUE(server.requests().empty());
}

// Ten bytes of a frame are taken in a verified write, as the piece of 1014 out of 1024 shows. A
// limit of 10 would leave no room for data, while 11 leaves one byte per piece and is accepted.
TEST_F(EthServerTest, TinyMaxFrameFailsTheOpen) {
  server.setMaxFrame(10);
  EthPath p;
  EthPathConfig c = configFor(server.port(), kParallelPath);
  ASSERT_EQ(p.setConfig(reinterpret_cast<const PathConfigBlock*>(&c)), PR_OK);
  EXPECT_EQ(p.parallelOpen(4096), PR_FAILED);
  EXPECT_EQ(p.ChannelOpen, 0);
  server.setMaxFrame(11);
  EXPECT_EQ(p.parallelOpen(4096), PR_OK);  // a new link, the old one taken down first
}

TEST_F(EthServerTest, NoServerAnswers8) {
  // The port is noted before the stop, so that the open below aims at a place where nobody listens
  // any more.
  const uint16_t port = server.port();
  server.stop();
  EthPath p;
  EthPathConfig c = configFor(port, kParallelPath);
  ASSERT_EQ(p.setConfig(reinterpret_cast<const PathConfigBlock*>(&c)), PR_OK);
  EXPECT_EQ(p.parallelOpen(4096), PR_NO_HARDWARE);
  EXPECT_EQ(p.LinkUp, 0);
}

TEST_F(EthServerTest, ServerGoingAwayAnswers8ThenNoTraffic) {
  auto p = openParallel();
  server.stop();
  uint8_t b[4];
  // This call meets the lost connection and marks the link as down; the second one gets the same
  // answer from that state.
  EXPECT_EQ(p->parallelRead(0, b, 4, 0, false), PR_NO_HARDWARE);
  EXPECT_EQ(p->LinkUp, 0);
  EXPECT_EQ(p->parallelRead(0, b, 4, 0, false), PR_NO_HARDWARE);
}

TEST_F(EthServerTest, ConfigurationRules) {
  EthPath p;
  // Only the two size bytes exist here, so setConfig has to judge the size before it reads
  // further. After the refusal the default port is still in place.
  uint8_t unconfigured[2] = {2, 0};
  EXPECT_EQ(p.setConfig(reinterpret_cast<const PathConfigBlock*>(unconfigured)), PR_CONFIG);
  EXPECT_EQ(p.config.Port, 7412);
  auto open = openParallel();
  // The block itself is valid; it is refused because the channel is open.
  EthPathConfig c = defaultConfig();
  EXPECT_EQ(open->setConfig(reinterpret_cast<const PathConfigBlock*>(&c)), PR_OPEN_FAILED);
}

TEST_F(EthServerTest, ProviderCommandsGoToTheServer) {
  auto p = openParallel({0, 1000, 10000});
  PscBlock b{};
  b.Code = PSC_SERVES_VRS;
  // The name goes without its terminating zero: "VRS_ModuleInfo" has 14 characters.
  b.Length = 14;
  std::memcpy(b.Data, "VRS_ModuleInfo", 14);
  EXPECT_EQ(p->providerCommand(&b), PR_OK);
  // Code carries the command on the way in and the answer on the way out, so it has to be set
  // again before each new command.
  EXPECT_EQ(b.Code, 0u);

  b = {};
  b.Code = 77;
  EXPECT_EQ(p->providerCommand(&b), PR_FAILED);
  EXPECT_EQ(b.Code, 1u);

  // The wait goes past Latency: the provider waits Latency plus the time asked
  // (ten seconds, so that a busy machine's late module thread still comes
  // within it; the wait ends as the register changes).
  std::thread module([&] {
    // 1500 ms lies beyond the latency of 1000 ms. A provider that waited for the latency alone
    // would give up before the register changes and lose the link.
    std::this_thread::sleep_for(1500ms);
    uint8_t v = 0x40;
    memory->write(0xFFF, &v, 1);
  });
  b = {};
  b.Code = PSC_WAIT_INDICATION;
  b.Length = 2;
  b.Data[0] = 0x10;  // 10000 ms, little-endian
  b.Data[1] = 0x27;
  EXPECT_EQ(p->providerCommand(&b), PR_OK);
  EXPECT_EQ(b.Code, 0u);
  // The thread uses the fixture's memory and must have ended before the test goes on or returns.
  module.join();
  EXPECT_EQ(p->LinkUp, 1);

  RemoteFaults f;
  f.cannotWait = true;
  server.setFaults(f);
  b.Code = PSC_WAIT_INDICATION;
  b.Length = 2;
  EXPECT_EQ(p->providerCommand(&b), PR_FAILED);
  EXPECT_EQ(b.Code, PSC_ANSWER_NOT_SUPPORTED);

  // The fault is tied to the frame's command, so it strikes whatever Code the block still holds
  // from the call before. The reply is a bare status without a block; the provider passes on 9 and
  // fills in the answer and a zero length itself.
  f.statusOnly[kProviderCommand] = 9;
  server.setFaults(f);
  EXPECT_EQ(p->providerCommand(&b), 9);
  EXPECT_EQ(b.Code, PSC_ANSWER_REGISTER_READ);
  EXPECT_EQ(b.Length, 0);
}

TEST_F(EthServerTest, KeepAliveFramesOnlyWhenIdle) {
  // Period 2000 - 1000 = 1000 ms.
  auto p = openParallel({0, 1000, 2000});
  uint8_t b[4];
  // Reading every 20 ms for 1500 ms covers more than one period of 1000 ms, so a timer that
  // ignored the traffic would have sent a frame by then.
  const auto end = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_EQ(p->parallelRead(0, b, 4, 0, false), PR_OK);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(server.keepAliveFrames(), 0u);
  EXPECT_TRUE(waitUntil([&] { return server.keepAliveFrames() >= 3; }));
  // The frames kept the link past the server's idle limit.
  EXPECT_EQ(p->parallelRead(0, b, 4, 0, false), PR_OK);
}

TEST_F(EthServerTest, ShortKeepAlivePeriods) {
  // Period 1200 - 1000 = 200 ms.
  auto p = openParallel({0, 1000, 1200});
  EXPECT_TRUE(waitUntil([&] { return server.keepAliveFrames() >= 2; }));
  // Normally the period is the keep-alive time less the latency: 300 - 100 = 200 and 10000 - 250 =
  // 9750.
  EXPECT_EQ(keepAlivePeriod(300, 100), 200ms);
  EXPECT_EQ(keepAlivePeriod(10000, 250), 9750ms);
  // Without a positive difference the period still stays above zero: 100 and 100 give 50 ms, 10
  // and 250 give 10 ms.
  EXPECT_EQ(keepAlivePeriod(100, 100), 50ms);
  EXPECT_EQ(keepAlivePeriod(10, 250), 10ms);
}

TEST_F(EthServerTest, DestroyClosesTheRemotePathAndJoinsTheThread) {
  // A keep-alive time of 60000 ms puts the next idle frame far behind the end of this test, so the
  // close is the one request expected.
  auto p = openParallel({0, kLatency, 60000});
  server.clearRequests();
  p->closeRemotePath();
  EXPECT_EQ(p->LinkUp, 0);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].command, kCloseRemotePath);
  // The server drops its side of the connection in its own time, hence the polling.
  EXPECT_TRUE(waitUntil([&] { return server.activeConnections() == 0; }));
}

TEST_F(EthServerTest, TcpDelaySpacesRequestsWithoutFailingThem) {
  // The first value is the TCP delay of 20 ms. Only the results are checked, not the spacing, so a
  // slow machine cannot fail the test.
  auto p = openParallel({20, kLatency, 10000});
  uint8_t b[4];
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p->parallelRead(0, b, 4, 0, false), PR_OK);
}

}  // namespace
}  // namespace zym::ethpath::testing
