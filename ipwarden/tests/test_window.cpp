// The real window against the real zicp.so and simulated modules on
// loopback, offscreen: scan, see the rows, configure one module through the
// configure dialog, see the module take the new settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "adapters.h"
#include "platform/qt_backend.h"
#include "qt/ip_address_edit.h"
#include "qt/scan_window.h"
#include "scan_dialog.h"
#include "sim/zicp_modules.h"
#include "test_env.h"

namespace ipwarden {
namespace {

using testenv::buildDir;
using testenv::screenshot;

// Calls step every 20 ms until it returns true; a guard ends a broken run so
// the test fails instead of hanging. Once due, the guard keeps closing what
// is open every half second, as a module answer that arrives late (from a
// disturbed network) can open one more box.
class Driver {
 public:
  Driver(QWidget* window, std::function<bool()> step) : window_(window), step_(std::move(step)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (busy_) return;
      busy_ = true;
      const bool done = step_();
      busy_ = false;
      if (done) timer_.stop();
    });
    QObject::connect(&guard_, &QTimer::timeout, [this] {
      if (!guardDue_) ADD_FAILURE() << "the window did not get through its steps in time";
      guardDue_ = true;
      guard_.start(500);
      timer_.stop();
      if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()); modal && modal != window_)
        modal->reject();
      window_->close();
    });
    timer_.start(20);
    guard_.start(60000);
  }

 private:
  QWidget* window_;
  std::function<bool()> step_;
  QTimer timer_;
  QTimer guard_;
  bool busy_ = false;
  bool guardDue_ = false;
};

TEST(IpwardenWindow, ScanConfigureAndSeeTheModuleChange) {
  zym::sim::ZicpModules sim;
  for (unsigned i = 0; i < 3; ++i) sim.add(zym::sim::makeZicpModule(i));
  std::string error;
  ASSERT_TRUE(sim.start(&error)) << error;
  const auto target = sim.modules()[1];
  const uint32_t newIp = 0xC0A80163u;  // 192.168.1.99

  ScanDialog logic({false, buildDir() + "/lib/zicp.so", settingsFilePath()});
  auto window = std::make_unique<ScanWindow>(logic);
  QTreeWidget* list = window->moduleList();
  auto rowOf = [&](const char* macText) -> QTreeWidgetItem* {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(kColMac) == macText) return list->topLevelItem(i);
    return nullptr;
  };

  // Answers the configure dialog: a new address and host name, then Set.
  bool dialogSeen = false;
  QTimer answerer;
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal->objectName() != "CConfigureDialog") return;
    answerer.stop();
    dialogSeen = true;
    EXPECT_EQ(modal->windowTitle(), "Configure: 00-0A-45-00-00-01");
    auto* ip = modal->findChild<IpAddressEdit*>("ipAddress");
    auto* host = modal->findChild<QLineEdit*>("hostName");
    auto* password = modal->findChild<QLineEdit*>("password");
    EXPECT_TRUE(ip && host && password);
    if (!ip || !host || !password) return;
    EXPECT_EQ(host->text(), "module_1");
    EXPECT_TRUE(password->isReadOnly());
    ip->setAddress(newIp);
    host->setText("renamed");
    EXPECT_TRUE(zym::ui::saveScreenshot(modal, screenshot("ipwarden-configure-dialog.png")));
    modal->findChild<QPushButton*>("set")->click();
  });

  int stage = 0;
  Driver driver(window.get(), [&] {
    switch (stage) {
      case 0:  // the scan's answers
        if (list->topLevelItemCount() < 3) return false;
        EXPECT_EQ(list->topLevelItem(0)->text(kColIp), "192.168.1.2");
        EXPECT_EQ(window->minimumSize(), QSize(194, 130));
        // A click on the sorted column's header turns the order round.
        emit list->header()->sectionClicked(kColIp);
        EXPECT_EQ(list->topLevelItem(0)->text(kColIp), "192.168.1.4");
        EXPECT_EQ(list->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        EXPECT_TRUE(zym::ui::saveScreenshot(window.get(), screenshot("ipwarden-scan-window.png")));
        ++stage;
        answerer.start(20);
        // As a double click on the row does; returns when the dialog closed.
        emit list->itemDoubleClicked(rowOf("00-0A-45-00-00-01"), 3);
        EXPECT_TRUE(dialogSeen);
        return false;
      case 1: {  // reconfigured: the list fills again with the new address
        QTreeWidgetItem* row = rowOf("00-0A-45-00-00-01");
        if (list->topLevelItemCount() < 3 || !row || row->text(kColIp) != "192.168.1.99") return false;
        row->setSelected(true);
        window->findChild<QPushButton*>("exit")->click();
        return true;
      }
    }
    return true;
  });

  EXPECT_EQ(window->run(), kIdOk);
  EXPECT_FALSE(logic.zicp().loaded());  // stopped and freed when the window closed
  EXPECT_EQ(logic.selectedIp(), "192.168.1.99");
  EXPECT_EQ(logic.selectedMac(), "00-0A-45-00-00-01");
  const auto changed = sim.modules()[1];
  EXPECT_EQ(changed.ip, newIp);
  EXPECT_EQ(changed.hostName, "renamed");
  EXPECT_EQ(changed.subnetMask, target.subnetMask);
  EXPECT_EQ(changed.dhcp, target.dhcp);
  EXPECT_EQ(sim.modules()[0].ip, zym::sim::makeZicpModule(0).ip);
  window.reset();
  sim.stop();
}

}  // namespace
}  // namespace ipwarden

int main(int argc, char** argv) {
  // The last guard: whatever blocks the window's own, the program ends here
  // with a failure, well before the test runner's limit.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(90));
    std::fprintf(stderr, "ipwarden_window: not done after 90 s, ended\n");
    std::_Exit(1);
  }).detach();
  QApplication app(argc, argv);
  zym::ui::installQtBackend();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
