// Every request of the library against the simulated module, through the
// real vrcwire.so: telegram bytes, final states, resends and time-outs,
// the request life cycle, the configuration image and the trace.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/ui_script.h"
#include "platform/ui_testing.h"
#include "test_scratch.h"
#include "vrcwire_fixture.h"

using namespace std::chrono_literals;
using namespace vrcwire_test;
using zym::sim::CModule;
using zym::sim::CModuleFaults;
using Bytes = std::vector<uint8_t>;

namespace {

// Collects the debug output (where the trace lines go too) while alive.
struct DebugCapture {
  std::mutex mutex;
  std::vector<std::string> lines;
  DebugCapture() {
    zym::debug::setSink([this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    });
  }
  ~DebugCapture() { zym::debug::setSink(nullptr); }
  bool has(const std::string& line) {
    std::lock_guard lock(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Index of the first line equal to line, or -1.
  long indexOf(const std::string& line) {
    std::lock_guard lock(mutex);
    auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : it - lines.begin();
  }
};

class Requests : public VrcwireTest {};

// Tests that count the telegrams a request writes: a resend the library did
// not mean (a reply that took longer than its wait because the machine was
// busy) would change the count, so the library's clock runs at the wall's
// pace and a reply has a whole second.
class RequestCounts : public VrcwireTest {
 protected:
  RequestCounts() : VrcwireTest(1) {}
};

// Tests that count resends by the second: the library's clock runs at half
// the wall's pace, so a resend is missed only when its worker is held up for
// two seconds, which a busy machine does not do.
class Resends : public VrcwireTest {
 protected:
  Resends() : VrcwireTest(1, 2) {}
};

TEST_F(RequestCounts, TelegramsSentByEachStarter) {
  initAndOpen();
  const uint8_t two[] = {0xAA, 0xBB};
  struct Case {
    const char* name;
    std::function<int16_t()> start;
    uint8_t command;
    Bytes data;
  };
  const Case cases[] = {
      {"poll", [&] { return api.PollRequest(); }, 0x00, {}},
      {"reset", [&] { return api.CtlResetRequest(); }, 0x01, {}},
      {"status", [&] { return api.MonReadStatusRequest(); }, 0x30, {}},
      {"read fieldbus", [&] { return api.MonReadFbDataRequest(0x1234, 8); }, 0x33, {0x12, 0x34, 0x00, 0x08}},
      {"write fieldbus", [&] { return api.MonWriteFbDataRequest(0x0010, 2, two); }, 0x34, {0x00, 0x10, 0x00, 0x02, 0xAA, 0xBB}},
      {"production test", [&] { return api.MonProductionTestRequest(); }, 0x35, {}},
      {"information", [&] { return api.MonReadInformationRequest(); }, 0x36, {}},
      {"start listen", [&] { return api.MonStartListenRequest(1, 100); }, 0x37, {0x01, 0x01, 0xF4}},
      {"start listen, count cut to 16 bits", [&] { return api.MonStartListenRequest(1, 20000); }, 0x37, {0x01, 0x86, 0xA0}},
      {"stop listen", [&] { return api.MonStopListenRequest(); }, 0x38, {}},
      {"start node", [&] { return api.MonStartNodeRequest(9); }, 0x40, {9}},
      {"stop node", [&] { return api.MonStopNodeRequest(9); }, 0x41, {9}},
      {"start net", [&] { return api.MonStartNetRequest(); }, 0x42, {}},
      {"stop net", [&] { return api.MonStopNetRequest(); }, 0x43, {}},
      {"block configuration", [&] { return api.BlockConfigurationRequest(); }, 0x50, {}},
      {"fatal event record", [&] { return api.GetFatalEventRecordRequest(); }, 0x51, {}},
      {"extended information", [&] { return api.MonReadExtendedInformationRequest(); }, 0x70, {}},
      {"flash write", [&] { return api.BolWriteFlashRequest(0x12345, 2, two); }, 0x19, {0x00, 0x01, 0x23, 0x45, 0xAA, 0xBB}},
      {"flash write, length cut to 8 bits", [&] { return api.BolWriteFlashRequest(0x10, 0x102, two); }, 0x19, {0x00, 0x00, 0x00, 0x10, 0xAA, 0xBB}},
      {"password", [&] { return api.PasswordCfgRequest(0, "xy"); }, 0x22, {0x78, 0x79, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const unsigned before = module.count(c.command);
    ASSERT_EQ(c.start(), 0) << c.name;
    const Outcome out = response();
    EXPECT_EQ(out.state, 0) << c.name;
    EXPECT_EQ(module.count(c.command), before + 1) << c.name;
    EXPECT_EQ(module.lastData(c.command), c.data) << c.name;
  }
  EXPECT_EQ(module.fieldbus(0x10, 2), (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(module.flashWrites().at(0x12345), 0xAA);
  EXPECT_EQ(module.nodes().at(9), 0);
  EXPECT_EQ(module.password(), "xy");
  EXPECT_EQ(api.ProdTestSetRs232Rs422Rs485(2), 0);
  EXPECT_EQ(module.lastData(0x60), Bytes{2});
}

TEST_F(Requests, FinalStatesFromReplies) {
  initAndOpen();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<int16_t()> start;
    int16_t state;
    Bytes data;  // expected reply data (empty: not checked)
  };
  Bytes info(26, 0);
  info[20] = 0x09;
  info[21] = 0x10;
  info[18] = 0x25;
  const Case cases[] = {
      {"poll, status bit 7", [&] { module.setPollStatus(0xC0); }, [&] { return api.PollRequest(); }, 7, {}},
      {"poll, status bit 6", [&] { module.setPollStatus(0x40); }, [&] { return api.PollRequest(); }, 8, {}},
      {"poll, other bits", [&] { module.setPollStatus(0x3F); }, [&] { return api.PollRequest(); }, 0, {0x3F}},
      {"poll, two-byte reply", [&] { module.setPollStatus(0); module.setPollReplyLength(2); },
       [&] { return api.PollRequest(); }, 3, {}},
      {"listen answer 2", [&] { module.setListenReply(2); }, [&] { return api.MonStartListenRequest(0, 1); }, 9, {}},
      {"listen answer 1", [&] { module.setListenReply(1); }, [&] { return api.MonStartListenRequest(0, 1); }, 0, {1}},
      {"error reply to reset", [&] { CModuleFaults f; f.errorReply[0x01] = 3; module.setFaults(f); },
       [&] { return api.CtlResetRequest(); }, 5, {3}},
      {"error reply to information", [&] { CModuleFaults f; f.errorReply[0x36] = 4; module.setFaults(f); },
       [&] { return api.MonReadInformationRequest(); }, 6, {}},
      {"error reply to extended information", [&] { CModuleFaults f; f.errorReply[0x70] = 4; module.setFaults(f); },
       [&] { return api.MonReadExtendedInformationRequest(); }, 6, {}},
      {"information in BCD", [&] { module.setFaults({}); module.setInformation(info); },
       [&] { return api.MonReadInformationRequest(); }, 0, {}},
  };
  for (const auto& c : cases) {
    c.arrange();
    ASSERT_EQ(c.start(), 0) << c.name;
    const Outcome out = response();
    EXPECT_EQ(out.state, c.state) << c.name;
    if (!c.data.empty()) {
      EXPECT_EQ(out.data, c.data) << c.name;
    }
  }
  ASSERT_EQ(api.MonReadInformationRequest(), 0);
  const Outcome out = response();
  ASSERT_EQ(out.data.size(), 26u);
  EXPECT_EQ(out.data[18], 25);
  EXPECT_EQ(out.data[20], 9);
  EXPECT_EQ(out.data[21], 10);
}

TEST_F(Requests, ResponseOfAnErrorReplyStaysUntilTheNextRequest) {
  initAndOpen();
  CModuleFaults f;
  f.errorReply[0x01] = 0x0F;
  module.setFaults(f);
  DebugCapture capture;
  api.Close();
  api.Init(0, 1);
  ASSERT_EQ(api.OpenComPort(kPort), 1);
  ASSERT_EQ(api.CtlResetRequest(), 0);
  Outcome first = response();
  EXPECT_EQ(first.state, 5);
  EXPECT_EQ(first.data, Bytes{0x0F});
  EXPECT_TRUE(capture.has("CONFIG: Error code: ERROR_ILLEGAL_OTHER"));
  // Reading does not reset the state; the data are handed out with the
  // call that turned the reply into 5.
  Outcome second = response();
  EXPECT_EQ(second.state, 5);
  EXPECT_TRUE(second.data.empty());
}

TEST_F(RequestCounts, PassThroughTelegrams) {
  initAndOpen();
  const uint8_t tel[] = {1, 2, 3};
  ASSERT_EQ(api.MonTelegramSend(3, tel), 0) << "blocks until done";
  Outcome out = response();
  EXPECT_EQ(out.state, 0);
  EXPECT_EQ(out.data, (Bytes{3, 2, 1}));
  EXPECT_EQ(module.lastData(0x31), (Bytes{1, 2, 3}));
  EXPECT_EQ(module.count(0x32), 1u);

  ASSERT_EQ(api.MonTelegramSendRequest(3, tel), 0);
  EXPECT_EQ(response().state, 0);
  EXPECT_EQ(api.MonTelegramResponseRequest(), 0);

  module.setPassThroughAnswer(Bytes{0x77});
  ASSERT_EQ(api.MonTelegramExtendedSendRequest(3, tel), 0);
  out = response();
  EXPECT_EQ(out.state, 0);
  EXPECT_EQ(out.data, Bytes{0x77});
  EXPECT_EQ(module.lastData(0x71), (Bytes{1, 2, 3}));
  EXPECT_EQ(module.count(0x72), 1u) << "0x72 is sent once";

  // A failed 0x31 ends the request; 0x32 is never sent.
  CModuleFaults f;
  f.silent = {0x31};
  module.setFaults(f);
  ASSERT_EQ(api.MonTelegramSend(3, tel), 0);
  EXPECT_EQ(response().state, 2);
  EXPECT_EQ(module.count(0x32), 2u);

  // 0x72 unanswered: five attempts, then a time-out.
  f.silent = {0x72};
  module.setFaults(f);
  ASSERT_EQ(api.MonTelegramExtendedSendRequest(3, tel), 0);
  EXPECT_EQ(response().state, 2);
  EXPECT_EQ(module.count(0x72), 2u);
}

TEST_F(Resends, ResendsAndTimeouts) {
  initAndOpen();
  // The library gives up on its own clock while the module may still be
  // taking its last resends: each step waits until the module has dealt with
  // everything sent so far before it counts telegrams or changes the faults,
  // so no earlier telegram is answered under the next step's faults.
  // Three tries, no answer: written at 0, 1, 2 and 3 s, then a time-out.
  CModuleFaults f;
  f.silent = {0x00};
  module.setFaults(f);
  ASSERT_EQ(api.PollRequest(), 0);
  EXPECT_EQ(response().state, 2);
  ASSERT_TRUE(module.waitQuiet());
  EXPECT_EQ(module.count(0x00), 4u);

  // One try is never resent.
  f.silent = {0x22};
  module.setFaults(f);
  ASSERT_EQ(api.PasswordCfgRequest(0, "abc"), 0);
  EXPECT_EQ(response().state, 2);
  ASSERT_TRUE(module.waitQuiet());
  EXPECT_EQ(module.count(0x22), 1u);

  // A reply with a bad CRC, one try: a time-out at the overall limit.
  f = {};
  f.badCrc = {0x22};
  module.setFaults(f);
  ASSERT_EQ(api.PasswordCfgRequest(0, "abc"), 0);
  EXPECT_EQ(response().state, 2);
  ASSERT_TRUE(module.waitQuiet());
  EXPECT_EQ(module.count(0x22), 2u);

  // A bad CRC with more tries: resent after the CRC byte came, never taken.
  f.badCrc = {0x01};
  module.setFaults(f);
  ASSERT_EQ(api.CtlResetRequest(), 0);
  EXPECT_EQ(response().state, 2);
  ASSERT_TRUE(module.waitQuiet());
  EXPECT_GE(module.count(0x01), 2u);

  // A stray byte before the reply: a communication error.
  f = {};
  f.noStx = {0x30};
  module.setFaults(f);
  ASSERT_EQ(api.MonReadStatusRequest(), 0);
  EXPECT_EQ(response().state, 3);
  ASSERT_TRUE(module.waitQuiet());

  // The first reply lost: the resend is answered.
  f = {};
  f.silent = {0x30};
  f.silentTimes = 1;
  module.setFaults(f);
  const unsigned before = module.count(0x30);
  ASSERT_EQ(api.MonReadStatusRequest(), 0);
  EXPECT_EQ(response().state, 0);
  ASSERT_TRUE(module.waitQuiet());
  EXPECT_EQ(module.count(0x30), before + 2);
}

TEST_F(RequestCounts, DuplicateReplyAfterAResendIsNotTakenForTheNextReply) {
  initAndOpen();
  // The reply comes late (2 s on the library's clock), so the poll is
  // resent, and the module answers both copies.
  CModuleFaults f;
  f.lateBy[0x00] = wall(2000ms);
  module.setFaults(f);
  module.setPollStatus(0x01);
  ASSERT_EQ(api.PollRequest(), 0);
  Outcome poll = response();
  EXPECT_EQ(poll.state, 0);
  EXPECT_EQ(poll.data, Bytes{0x01});
  ASSERT_TRUE(waitFor([&] { return module.count(0x00) >= 2; }));
  // Let the second, late answer reach the line before the next request.
  ASSERT_TRUE(module.waitQuiet());
  module.setFaults({});
  ASSERT_EQ(api.MonReadStatusRequest(), 0);
  Outcome status = response();
  EXPECT_EQ(status.state, 0);
  ASSERT_EQ(status.data.size(), 16u) << "the status reply, not the stale poll reply";
  EXPECT_EQ(status.data[15], 15);
}

// Frames carry no sequence number: a module that answers after the
// library's resend, or after the library has given up, sends a reply that
// the next request must not take for its own. The module here holds each
// such reply until the library's next telegram comes (its resend, or the
// next request), so the stale reply is always there to be taken, by
// order and not by timing; the resend's own reply follows shortly after.
// Here answers come only once the resend is heard, so each case teaches the
// link a pace just past its resend, a little longer on a busy machine; at
// twice the wall's pace that drift stays well inside the requests' limits.
class LateReplies : public VrcwireTest {
 protected:
  LateReplies() : VrcwireTest(2) {}
};

TEST_F(LateReplies, RepliesBelongToTheirRequests) {
  zym::ui::ScriptedBackend ui;
  initAndOpen();
  const Bytes image = CModule::numberedImage();
  module.setImage(image);
  Bytes infoA(26, 0x11), infoB(26, 0x22);
  for (size_t i = 18; i <= 23; ++i) infoA[i] = infoB[i] = 0x09;  // valid BCD
  Bytes statusA(16, 0xA5), statusB(16, 0x5A);
  Bytes fieldbus(16);
  for (size_t i = 0; i < fieldbus.size(); ++i) fieldbus[i] = static_cast<uint8_t>(0x40 + i);
  ASSERT_EQ(api.MonWriteFbDataRequest(0x0100, static_cast<int>(fieldbus.size()), fieldbus.data()), 0);
  ASSERT_EQ(response().state, 0);

  auto afterResend = [](uint8_t command, std::optional<uint8_t> firstByte = std::nullopt) {
    CModuleFaults f;
    f.answerAfterResend.push_back({command, firstByte});
    return f;
  };
  CModuleFaults passwordLate = afterResend(0x22);  // one try: never resent, answered after its time
  CModuleFaults uploadGaveUp = afterResend(0x20);  // the last copies of packet 0 answered after the time-out
  uploadGaveUp.silent = {0x20};
  uploadGaveUp.silentTimes = 4;
  struct Case {
    const char* name;
    CModuleFaults faults;
    std::function<void()> arrange;
    std::function<int16_t()> first;
    int16_t firstState;
    Bytes firstData;  // empty: not checked
    std::function<void()> between;    // checks and changes after the first request
    std::function<int16_t()> second;  // null: none
    Bytes secondData;
  };
  const Case cases[] = {
      {"upload packet 2 answered after its resend", afterResend(0x20, 2), [] {},
       [&] { return api.UploadCfgRequest(); }, 0, {}, [&] {
         // Every packet where it belongs: the image as the module holds it.
         for (int offset = 0; offset + 1 < static_cast<int>(image.size()); offset += 2)
           ASSERT_EQ(api.iGetConfigValue(offset), static_cast<int16_t>(image[offset] << 8 | image[offset + 1]))
               << "offset " << offset;
       }, nullptr, {}},
      {"status answered after its resend, then status again", afterResend(0x30),
       [&] { module.setStatus(statusA); }, [&] { return api.MonReadStatusRequest(); }, 0, statusA,
       [&] { module.setStatus(statusB); }, [&] { return api.MonReadStatusRequest(); }, statusB},
      {"information answered after its resend, then information again", afterResend(0x36),
       [&] { module.setInformation(infoA); }, [&] { return api.MonReadInformationRequest(); }, 0, infoA,
       [&] { module.setInformation(infoB); }, [&] { return api.MonReadInformationRequest(); }, infoB},
      {"fieldbus read answered after its resend, then another address", afterResend(0x33), [] {},
       [&] { return api.MonReadFbDataRequest(0x0100, 4); }, 0, Bytes(fieldbus.begin(), fieldbus.begin() + 4), [] {},
       [&] { return api.MonReadFbDataRequest(0x0108, 4); }, Bytes(fieldbus.begin() + 8, fieldbus.begin() + 12)},
      {"password answered after its time, then status", passwordLate, [&] { module.setStatus(statusA); },
       [&] { return api.PasswordCfgRequest(0, "abc"); }, 2, {}, [] {}, [&] { return api.MonReadStatusRequest(); },
       statusA},
      {"upload given up, its last copies answered late, then a poll", uploadGaveUp, [&] { module.setPollStatus(0x05); },
       [&] { return api.UploadCfgRequest(); }, 2, {}, [] {}, [&] { return api.PollRequest(); }, Bytes{0x05}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    module.setFaults(c.faults);
    c.arrange();
    ASSERT_EQ(c.first(), 0);
    const Outcome first = response();
    EXPECT_EQ(first.state, c.firstState);
    if (!c.firstData.empty()) {
      EXPECT_EQ(first.data, c.firstData);
    }
    c.between();
    if (!c.second) continue;
    ASSERT_EQ(c.second(), 0);
    const Outcome second = response();
    EXPECT_EQ(second.state, 0);
    if (!c.secondData.empty()) {
      EXPECT_EQ(second.data, c.secondData);
    }
  }
  EXPECT_UI_CLEAN(ui);
}

TEST_F(Requests, LifecycleWithoutLibraryOrPort) {
  uint8_t length = 0xEE;
  uint8_t* data = nullptr;
  EXPECT_EQ(api.PollRequest(), 6) << "before Init";
  EXPECT_EQ(api.CommandResponse(&length, &data), 6);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(api.OpenComPort(kPort), 0);
  EXPECT_EQ(api.OpenCfgFile("x"), 0);
  EXPECT_EQ(api.iGetConfigValue(0), 0);

  api.Init(0, 0);
  EXPECT_EQ(api.PollRequest(), 4) << "no port";
  length = 0xEE;
  EXPECT_EQ(api.CommandResponse(&length, &data), 4);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(api.CloseComPort(), 0);
  EXPECT_EQ(api.OpenComPort(nullptr), 0);
  EXPECT_EQ(api.OpenComPort("COM99"), 0);
  EXPECT_EQ(api.OpenComPort(kPort), 1);
  EXPECT_EQ(api.OpenComPort(kPort), 1) << "reopening closes the old port first";

  // Missing or unusable arguments: 6, nothing sent.
  const uint8_t some[300] = {};
  const struct {
    const char* name;
    std::function<int16_t()> call;
  } refusals[] = {
      {"password", [&] { return api.PasswordCfgRequest(0, nullptr); }},
      {"firmware", [&] { return api.FirmwareDownloadRequest(nullptr); }},
      {"firmware to S module", [&] { return api.FirmwareDownloadToVRSRequest(nullptr); }},
      {"download all", [&] { return api.DownloadAllRequest(nullptr); }},
      {"fieldbus write over 251", [&] { return api.MonWriteFbDataRequest(0, 252, some); }},
      {"fieldbus write without data", [&] { return api.MonWriteFbDataRequest(0, 3, nullptr); }},
      {"flash write over 251", [&] { return api.BolWriteFlashRequest(0, 255, some); }},
      {"flash write without data", [&] { return api.BolWriteFlashRequest(0, 1, nullptr); }},
      {"pass-through without data", [&] { return api.MonTelegramSend(4, nullptr); }},
      {"extended pass-through without data", [&] { return api.MonTelegramExtendedSendRequest(4, nullptr); }},
  };
  for (const auto& r : refusals) EXPECT_EQ(r.call(), 6) << r.name;
  EXPECT_TRUE(module.telegrams().empty());
  uint8_t width = 9;
  EXPECT_EQ(api.CalculateChecksum(nullptr, some, 1, &width), 0);
  EXPECT_EQ(width, 0);

  // The access text is compared exactly: a wrong one sends nothing.
  ASSERT_EQ(api.ErasePswdRequest("rwq"), 0);
  EXPECT_EQ(response().state, 6);
  ASSERT_EQ(api.ErasePswdRequest(nullptr), 0);
  EXPECT_EQ(response().state, 6);
  EXPECT_EQ(module.count(0x23), 0u);
  ASSERT_EQ(api.ErasePswdRequest("RWQ"), 0);
  EXPECT_EQ(response().state, 0);
  EXPECT_EQ(module.count(0x23), 1u);

  EXPECT_EQ(api.CloseComPort(), 1);
  EXPECT_EQ(api.PollRequest(), 4);
  api.Close();
  EXPECT_EQ(api.PollRequest(), 6) << "after Close";
  EXPECT_EQ(api.CommandResponse(&length, &data), 6);
}

TEST_F(Requests, EraseTimerAndChecksumExports) {
  EXPECT_EQ(api.SetFlashEraseTimer(999), 1);
  EXPECT_EQ(api.SetFlashEraseTimer(1000), 0);
  const uint8_t three[] = {0x10, 0x20, 0x31};
  uint8_t width = 0;
  EXPECT_EQ(api.CalculateChecksum(three, three + 2, 1, &width), 0) << "no CRC object before Init";
  EXPECT_EQ(width, 0);
  api.Init(0, 0);
  EXPECT_EQ(api.CalculateChecksum(three, three + 3, 2, &width), 0x090F);
  EXPECT_EQ(api.CalculateChecksum(three, three + 3, 3, &width), 0x01);
  const uint8_t digits[] = "123456789";
  EXPECT_EQ(api.CalculateChecksum(digits, digits + 8, 1, &width), 0x374B);
  EXPECT_EQ(width, 2);
}

TEST_F(RequestCounts, BusyRequestsAndTheirWorkers) {
  initAndOpen();
  CModuleFaults f;
  f.lateBy[0x35] = wall(3000ms);
  module.setFaults(f);
  ASSERT_EQ(api.MonProductionTestRequest(), 0);
  uint8_t length = 0xEE;
  uint8_t* data = nullptr;
  EXPECT_EQ(api.CommandResponse(&length, &data), 1) << "busy";
  EXPECT_EQ(length, 0);
  // A starter while a request runs waits for it (its outcome is lost), then
  // starts and returns 0.
  ASSERT_EQ(api.PollRequest(), 0);
  EXPECT_EQ(module.count(0x35), 1u);
  EXPECT_EQ(response().state, 0);
  EXPECT_EQ(module.count(0x00), 1u);
}

TEST_F(Requests, CloseFromAHandlerWhileABlockingStarterWaits) {
  initAndOpen();
  zym::ui::ScriptedBackend ui;
  int16_t nested = -100;
  zym::ui::post([&] { nested = api.PollRequest(); });
  zym::ui::post([&] { api.Close(); });
  EXPECT_EQ(api.UploadCfgRequest(), 6) << "the interrupted wait";
  EXPECT_EQ(nested, 1) << "a starter inside the wait of a running request";
  EXPECT_EQ(api.PollRequest(), 6) << "closed";
  EXPECT_UI_CLEAN(ui);
}

TEST_F(Requests, PortGoneDuringARequest) {
  initAndOpen();
  CModuleFaults f;
  f.silent = {0x01};
  module.setFaults(f);
  ASSERT_EQ(api.CtlResetRequest(), 0);
  module.pty().hangUp();
  const int16_t state = response().state;
  EXPECT_TRUE(state == 3) << state;
  EXPECT_EQ(api.PollRequest(), 4) << "the port was closed when it went away";
}

TEST_F(Requests, PortGoneDuringAnUploadEndsWithNoPort) {
  initAndOpen();
  zym::ui::ScriptedBackend ui;
  // Runs at the upload's first pumped wait, while its worker is on the line.
  zym::ui::post([&] { module.pty().hangUp(); });
  ASSERT_EQ(api.UploadCfgRequest(), 0);
  EXPECT_EQ(response().state, 4);
  EXPECT_EQ(api.PollRequest(), 4);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(Requests, WorkerBoxComesBeforeTheFinalState) {
  zym::ui::ScriptedBackend ui;
  initAndOpen();
  ui.expectBox("Error", "The file can\u00b4t be open!", zym::ui::Answer::Ok);
  const zym::testing::ScratchFolder scratch("vrcwire");
  const auto missing = scratch / "no-such-firmware.s19";
  ASSERT_EQ(api.FirmwareDownloadRequest(missing.c_str()), 0);
  // The starter blocks until the final state: the box is already answered.
  EXPECT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(response().state, 6);
  EXPECT_FALSE(ui.busy()) << "cursor back";
  EXPECT_UI_CLEAN(ui);
  EXPECT_TRUE(module.telegrams().empty());
}

TEST_F(Requests, InitBoxAndTrace) {
  zym::ui::ScriptedBackend ui;
  DebugCapture capture;
  ui.expectBox("Error initing vrcwire.dll", "Reserved value should be NULL", zym::ui::Answer::Ok);
  api.Init(1, 0);
  ASSERT_EQ(api.OpenComPort(kPort), 1);
  ASSERT_EQ(api.PollRequest(), 0);
  EXPECT_EQ(response().state, 0);
  EXPECT_FALSE(capture.has("CONFIG: Polling thread started.")) << "trace off";

  api.Init(0, 1);  // a second Init ends the first library
  ASSERT_EQ(api.OpenComPort(kPort), 1);
  ASSERT_EQ(api.PollRequest(), 0);
  EXPECT_EQ(response().state, 0);
  ASSERT_EQ(api.MonReadStatusRequest(), 0);
  EXPECT_EQ(response().state, 0);
  api.Close();
  for (const char* line : {"CONFIG: Timer thread started.", "VRCWIRE: Open comport", "CONFIG: Polling thread started.",
                           "CONFIG: CommandResponse 0", "CONFIG: thread deleted.", "CONFIG: Status codes:",
                           "0x0 0x1 0x2 0x3 0x4 0x5 0x6 0x7 0x8 0x9 0xa 0xb 0xc 0xd 0xe 0xf ",
                           "VRCWIRE: Closing DLL."})
    EXPECT_TRUE(capture.has(line)) << line;
  EXPECT_LT(capture.indexOf("CONFIG: Polling thread started."), capture.indexOf("CONFIG: CommandResponse 0"));
  EXPECT_UI_CLEAN(ui);
}

TEST_F(Requests, PasswordIsNeverTraced) {
  DebugCapture capture;
  api.Init(0, 1);
  ASSERT_EQ(api.OpenComPort(kPort), 1);
  ASSERT_EQ(api.PasswordCfgRequest(0, "Secr3tLonger"), 0);
  EXPECT_EQ(response().state, 0);
  EXPECT_EQ(module.password(), "Secr3t") << "cut after six characters";
  api.Close();
  std::lock_guard lock(capture.mutex);
  for (const auto& line : capture.lines) EXPECT_EQ(line.find("Secr3t"), std::string::npos) << line;
}

// A configuration download's packet resent by the library would be stored
// by the module as the next packet: these tests give every reply a whole
// second of wall time.
class Image : public VrcwireTest {
 protected:
  Image() : VrcwireTest(1) {}
  zym::testing::ScratchFolder scratch_{"vrcwire_image"};
  std::filesystem::path dir_ = scratch_.path();
};

TEST_F(Image, UploadEditDownloadSaveReload) {
  zym::ui::ScriptedBackend ui;
  Bytes image(CModule::kImageSize);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + i / 255);
  module.setImage(image);
  initAndOpen();

  ui.expectBox("Error", "No valid configuration set, open or upload a configuration file", zym::ui::Answer::Ok);
  EXPECT_EQ(api.iGetConfigValue(0), 0);

  ASSERT_EQ(api.UploadCfgRequest(), 0);
  EXPECT_EQ(response().state, 0);
  EXPECT_EQ(module.count(0x20), 65u);
  for (int offset : {0, 254, 255, 16366})
    EXPECT_EQ(api.iGetConfigValue(offset), static_cast<int16_t>(image[offset] << 8 | image[offset + 1])) << offset;

  api.SetConfigValue(100, 0x12345);
  api.SetConfigValue(16366, 0xBEEF);
  api.SetConfigValue(16367, 0x1111);  // outside: nothing stored
  api.SetConfigValue(-1, 0x1111);
  EXPECT_EQ(api.iGetConfigValue(16367), 0);
  ASSERT_EQ(api.DownloadCfgRequest(), 0);
  EXPECT_EQ(response().state, 0);
  EXPECT_EQ(module.count(0x21), 65u);
  Bytes expected = image;
  expected[100] = 0x23;
  expected[101] = 0x45;
  expected[16366] = 0xBE;
  expected[16367] = 0xEF;
  EXPECT_EQ(module.image(), expected);
  EXPECT_EQ(module.lastData(0x21)->size(), 48u) << "packet 64 carries the rest";

  const auto path = (dir_ / "module.cfg").string();
  ASSERT_EQ(api.SaveCfgFile(path.c_str()), 1);
  EXPECT_EQ(std::filesystem::file_size(path), CModule::kImageSize);
  api.SetConfigValue(100, 0);
  ASSERT_EQ(api.OpenCfgFile(path.c_str()), 1);
  EXPECT_EQ(api.iGetConfigValue(100), 0x2345);

  ui.expectBox("Error", "Save failed", zym::ui::Answer::Ok);
  EXPECT_EQ(api.SaveCfgFile((dir_ / "no" / "x.cfg").c_str()), 0);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(Image, CorruptFilesDropTheImage) {
  zym::ui::ScriptedBackend ui;
  initAndOpen();
  const auto good = (dir_ / "good.cfg").string();
  std::ofstream(good, std::ios::binary) << std::string(CModule::kImageSize, '\x11');
  ASSERT_EQ(api.OpenCfgFile(good.c_str()), 1);
  EXPECT_EQ(api.iGetConfigValue(0), 0x1111);
  for (size_t length : {size_t{16367}, size_t{16369}}) {
    const auto path = (dir_ / ("bad" + std::to_string(length))).string();
    std::ofstream(path, std::ios::binary) << std::string(length, '\x22');
    ui.expectBox("Error", "Configuration file corrupt", zym::ui::Answer::Ok);
    EXPECT_EQ(api.OpenCfgFile(path.c_str()), 0) << length;
    ui.expectBox("Error", "No valid configuration set, open or upload a configuration file", zym::ui::Answer::Ok);
    EXPECT_EQ(api.iGetConfigValue(0), 0);
  }
  // The previous image is gone: a download sends zeros.
  ASSERT_EQ(api.DownloadCfgRequest(), 0);
  EXPECT_EQ(response().state, 0);
  EXPECT_EQ(module.image(), Bytes(CModule::kImageSize, 0));
  EXPECT_UI_CLEAN(ui);
}

TEST_F(Image, TransferFailures) {
  initAndOpen();
  struct Case {
    const char* name;
    CModuleFaults faults;
    bool upload;
    int16_t state;
  };
  CModuleFaults wrongAck;
  wrongAck.wrongAckAt = 4;
  CModuleFaults errorPacket;
  errorPacket.errorPacketAt = 2;
  CModuleFaults refused;
  refused.errorReply[0x21] = 5;
  CModuleFaults strange;
  strange.strangeAckAt = 1;
  CModuleFaults silentUpload;
  silentUpload.silent = {0x20};
  CModuleFaults refusedUpload;
  refusedUpload.errorReply[0x20] = 4;
  const Case cases[] = {
      {"acknowledgement of packet 3 for packet 4", wrongAck, false, 3},
      {"error packet", errorPacket, false, 5},
      {"refusal with bit 7", refused, false, 5},
      {"neither acknowledgement nor refusal", strange, false, 3},
      {"upload unanswered", silentUpload, true, 2},
      {"upload refused", refusedUpload, true, 3},
  };
  for (const auto& c : cases) {
    // Any other telegram tells the module that a new download begins.
    module.setFaults({});
    ASSERT_EQ(api.PollRequest(), 0);
    ASSERT_EQ(response().state, 0);
    module.setFaults(c.faults);
    ASSERT_EQ(c.upload ? api.UploadCfgRequest() : api.DownloadCfgRequest(), 0) << c.name;
    EXPECT_EQ(response().state, c.state) << c.name;
  }
}

}  // namespace
