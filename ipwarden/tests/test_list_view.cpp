// The scan window's module list, offscreen, filled through the fake protocol
// library (no network): the widest value each column was made for shows
// whole in the font in use, and the columns keep their order and proportions.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fake_zicp.h"
#include "module_list.h"
#include "platform/qt_backend.h"
#include "platform/ui_testing.h"
#include "qt/scan_window.h"
#include "scan_dialog.h"
#include "test_env.h"

namespace ipwarden {
namespace {

using testenv::buildDir;
using testenv::screenshot;

// The candidate among texts that is widest in the font (the last of equals).
QString widest(const QFontMetrics& fm, const QStringList& texts) {
  QString best;
  for (const QString& t : texts)
    if (best.isNull() || fm.horizontalAdvance(t) >= fm.horizontalAdvance(best)) best = t;
  return best;
}

ModuleRecord moduleRecord(uint32_t ip, uint32_t mask, uint32_t gateway, uint8_t macByte, uint8_t major,
                          uint8_t minor, uint16_t build, const char* type) {
  ModuleRecord r;
  std::memset(&r, 0, sizeof r);
  r.Ip = ip;
  r.SubnetMask = mask;
  r.Gateway = gateway;
  r.IpPresent = r.SubnetMaskPresent = r.GatewayPresent = 1;
  std::memset(r.Mac, macByte, sizeof r.Mac);
  r.MacPresent = 1;
  r.ModuleMajor = major;
  r.ModuleMinor = minor;
  r.ModuleBuild = build;
  r.ModuleVersionPresent = 1;
  r.Dhcp = 0;
  r.DhcpPresent = 1;
  std::snprintf(r.FbType, sizeof r.FbType, "%s", type);
  r.FbTypePresent = 1;
  return r;
}

class ModuleListView : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove(settingsFilePath());
    handle_ = dlopen(testlib().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    push_ = reinterpret_cast<PFN_FakeZicp_PushResponse>(dlsym(handle_, "FakeZicp_PushResponse"));
    raise_ = reinterpret_cast<PFN_FakeZicp_Raise>(dlsym(handle_, "FakeZicp_Raise"));
    auto reset = reinterpret_cast<PFN_FakeZicp_Reset>(dlsym(handle_, "FakeZicp_Reset"));
    ASSERT_TRUE(push_ && raise_ && reset);
    reset();
  }
  void TearDown() override {
    zym::ui::drainPosted();
    EXPECT_UI_CLEAN(ui_);
    if (handle_) dlclose(handle_);
  }
  static std::string testlib() { return buildDir() + "/testlib/fakezicp.so"; }
  void answer(const ModuleRecord& r) {
    push_(&r);
    raise_(ZicpAnswer);
  }

  zym::ui::ScriptedBackend ui_;
  void* handle_ = nullptr;
  PFN_FakeZicp_PushResponse push_{};
  PFN_FakeZicp_Raise raise_{};
};

TEST_F(ModuleListView, WidestValuesShowWholeInTheirColumns) {
  ScanDialog logic({false, testlib(), settingsFilePath()});
  ScanWindow window(logic);
  QTreeWidget* list = window.moduleList();
  ASSERT_TRUE(logic.OnInitDialog());
  const QFontMetrics fm = list->fontMetrics();

  // The widest texts the list can make of an address, a MAC and a version
  // with a two-digit minor number and build, as this font draws them.
  QStringList octets, hexPairs, digits;
  for (int v = 0; v <= 255; ++v) octets << QString::number(v);
  for (int h = 0; h < 16; ++h) hexPairs << QString("%1").arg(h * 0x11, 2, 16, QChar('0')).toUpper();
  for (int d = 0; d < 10; ++d) digits << QString::number(d);
  const int octet = widest(fm, octets).toInt();
  const uint32_t quad = 0x01010101u * static_cast<uint32_t>(octet);
  const uint8_t macByte = static_cast<uint8_t>(widest(fm, hexPairs).toInt(nullptr, 16));
  const uint8_t digit = static_cast<uint8_t>(widest(fm, digits).toInt());
  answer(moduleRecord(quad, quad, quad, macByte, digit, static_cast<uint8_t>(digit * 11),
                      static_cast<uint16_t>(digit * 11), "Fieldbus"));
  answer(moduleRecord(0xC0A80102u, 0xFFFFFF00u, 0xC0A80101u, 0x0A, 2, 1, 15, "Fieldbus"));
  EXPECT_EQ(zym::ui::drainPosted(), 2);
  ASSERT_EQ(list->topLevelItemCount(), 2);

  // Narrower than the columns, so the last one is not stretched to fill the
  // window and shows the width it was given.
  const QSize opening = window.size();
  window.resize(window.minimumSize());
  window.show();
  QApplication::processEvents();

  // The item view draws a cell's text inside a margin on either side and
  // cuts it with an ellipsis when it does not fit in between.
  const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
  for (int row = 0; row < list->topLevelItemCount(); ++row) {
    for (int col : {kColIp, kColSn, kColGw, kColDhcp, kColVersion, kColMac}) {
      const QString text = list->topLevelItem(row)->text(col);
      SCOPED_TRACE(text.toStdString());
      const int room = list->columnWidth(col) - 2 * margin;
      EXPECT_LE(fm.horizontalAdvance(text), room) << "column " << col;
      EXPECT_EQ(fm.elidedText(text, Qt::ElideRight, room).toStdString(), text.toStdString()) << "column " << col;
    }
  }
  EXPECT_EQ(list->topLevelItem(0)->text(kColIp).count('.'), 3);
  EXPECT_EQ(list->topLevelItem(0)->text(kColMac).size(), 17);

  // Order and names as designed; every width grows by the same factor (to
  // the rounding of one pixel), never below its design width.
  ASSERT_EQ(list->columnCount(), static_cast<int>(kColumnCount));
  const double factor = static_cast<double>(list->columnWidth(0)) / columns()[0].width;
  EXPECT_GE(factor, 1.0);
  for (size_t i = 0; i < kColumnCount; ++i) {
    const int c = static_cast<int>(i);
    EXPECT_EQ(list->headerItem()->text(c), columns()[i].name);
    EXPECT_GE(list->columnWidth(c), columns()[i].width);
    EXPECT_NEAR(list->columnWidth(c), columns()[i].width * factor, 1.5) << columns()[i].name;
  }

  // At its opening size the window shows every column.
  window.resize(opening);
  QApplication::processEvents();
  EXPECT_LE(list->header()->length(), list->viewport()->width());
  EXPECT_TRUE(zym::ui::saveScreenshot(&window, screenshot("ipwarden-module-list.png")));
  window.hide();
}

}  // namespace
}  // namespace ipwarden

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
