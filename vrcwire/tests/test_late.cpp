// Modules that answer late, in order, one request at a time: the answers a
// resent telegram still draws must not answer the next one. Each upload ends
// with the module's image where every packet belongs, or with a failure state
// that says the image is not valid; a module that is only slow succeeds.
#include <gtest/gtest.h>

#include "vrcwire_fixture.h"

using namespace std::chrono_literals;
using namespace vrcwire_test;
using zym::sim::CModule;
using zym::sim::CModuleFaults;
using Bytes = std::vector<uint8_t>;

namespace {

// The library's clock five times the wall: the module's answers then stay
// well apart from the library's waits on a busy machine too.
class LateModule : public VrcwireTest {
 protected:
  LateModule() : VrcwireTest(5) {}

  // Offsets (even) whose value differs from the module's image; -1 when the
  // library has no valid image.
  std::vector<int> wrongOffsets(const Bytes& image) {
    std::vector<int> wrong;
    for (int offset = 0; offset + 1 < static_cast<int>(image.size()); offset += 2)
      if (api.iGetConfigValue(offset) != static_cast<int16_t>(image[offset] << 8 | image[offset + 1]))
        wrong.push_back(offset);
    return wrong;
  }
};

TEST_F(LateModule, UploadTakesEveryPacketFromItsOwnAnswer) {
  const Bytes image = CModule::numberedImage();
  module.setImage(image);
  initAndOpen();
  struct Case {
    const char* name;
    std::chrono::milliseconds late;  // on the library's clock, every packet
    bool mustSucceed;
  };
  const Case cases[] = {
      // Past the library's 1-s wait: the packet is resent and both copies
      // are answered, the copy's answer one module delay behind the first.
      {"every packet answered 1.6 s after its request", 1600ms, false},
      // Honest but slow modules.
      {"every packet answered after 0.9 s", 900ms, true},
      {"every packet answered after 1.2 s", 1200ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh link for each case: nothing learnt from the one before.
    api.Close();
    module.setFaults({});
    ASSERT_TRUE(module.waitQuiet());
    initAndOpen();
    CModuleFaults f;
    f.lateBy[0x20] = wall(c.late);
    module.setFaults(f);
    ASSERT_EQ(api.UploadCfgRequest(), 0);
    const Outcome out = response(120s);
    if (c.mustSucceed || out.state == 0) {
      EXPECT_EQ(out.state, 0);
      const std::vector<int> wrong = wrongOffsets(image);
      EXPECT_TRUE(wrong.empty()) << wrong.size() << " words differ, the first at offset " << wrong.front();
    } else {
      // An honest failure: the state says so and no image is handed out as
      // valid.
      EXPECT_NE(out.state, 1);
    }
  }
}

}  // namespace
