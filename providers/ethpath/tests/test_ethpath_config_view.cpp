// The Qt view of the "Ethernet Configuration" dialog, offscreen: the widgets
// show the logic's state (discovered paths, the selected one, the timings),
// and buttons and fields reach the logic and through it the block.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <cstring>
#include <filesystem>

#include "eth_test_server.h"
#include "platform/qt_backend.h"

namespace zym::ethpath {
namespace {

// Calls step once cond holds; after a few seconds it fails the test and
// closes every modal dialog instead, so the test never hangs.
void once(std::function<bool()> cond, std::function<void()> step) {
  auto* timer = new QTimer(qApp);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  QObject::connect(timer, &QTimer::timeout, timer, [=] {
    const bool ready = cond();
    if (!ready && std::chrono::steady_clock::now() <= deadline) return;
    timer->stop();
    timer->deleteLater();
    if (ready) return step();
    ADD_FAILURE() << "the dialog never reached the awaited state";
    while (auto* m = qobject_cast<QDialog*>(QApplication::activeModalWidget())) m->reject();
  });
  timer->start(10);
}

QDialog* configDialog() {
  auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  return modal && modal->objectName() == "ConfigForm" ? modal : nullptr;
}

std::string screenshotFolder() {
  const std::string folder = std::string(std::getenv("ZYM_BUILD_DIR")) + "/screenshots/";
  std::filesystem::create_directories(folder);
  return folder;
}

using ConfigViewTest = testing::DiscoveryServerTest;

TEST_F(ConfigViewTest, ShowsDiscoveredPathsAndTakesTheEditsOnOk) {
  block.Latency = 300;
  block.TcpDelay = 0;
  TConfigForm form(block, PATH_TYPE_PARALLEL | PATH_TYPE_SERIAL);
  QTreeWidget* tree = nullptr;
  // Up, and the timer has brought in both paths of the discovered host.
  auto filled = [&] {
    QDialog* d = configDialog();
    if (!d) return false;
    tree = d->findChild<QTreeWidget*>("PathView");
    return tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->childCount() == 2;
  };
  once(filled, [&] {
    QDialog* d = configDialog();
    EXPECT_EQ(d->windowTitle(), "Ethernet Configuration");
    QTreeWidgetItem* host = tree->topLevelItem(0);
    EXPECT_EQ(host->text(0), "srv [127.0.0.1]");
    EXPECT_EQ(host->child(0)->text(0), "Module");
    EXPECT_EQ(host->child(1)->text(0), "Line");
    // The configured serial path comes back selected.
    EXPECT_EQ(tree->currentItem(), host->child(1));
    EXPECT_TRUE(d->findChild<QPushButton*>("ZICP")->isHidden());  // no program installed
    auto* latency = d->findChild<QLineEdit*>("Latency");
    auto* port = d->findChild<QLineEdit*>("PortNumber");
    EXPECT_EQ(latency->text(), "300");
    EXPECT_EQ(d->findChild<QLineEdit*>("Delay")->text(), "0");
    EXPECT_EQ(port->text().toStdString(), std::to_string(discoverable.port()));
    ui::saveScreenshot(d, screenshotFolder() + "ethpath_config_hosts.png");

    d->findChild<QTabWidget*>("PageControl1")->setCurrentIndex(1);
    d->findChild<QPushButton*>("DefaultButton")->click();
    EXPECT_EQ(form.Latency, "250");
    EXPECT_EQ(latency->text(), "250");
    EXPECT_EQ(d->findChild<QLineEdit*>("Delay")->text(), "5");
    EXPECT_EQ(d->findChild<QLineEdit*>("KeepAlive")->text(), "10000");
    EXPECT_EQ(port->text(), "7412");
    ui::saveScreenshot(d, screenshotFolder() + "ethpath_config_advanced.png");

    latency->setText("100");
    port->setText(QString::number(discoverable.port()));
    tree->setCurrentItem(host->child(0));
    EXPECT_EQ(form.Selected.path, 0);
    d->findChild<QPushButton*>("OkButton")->click();
  });
  EXPECT_EQ(configFormView()(form), TConfigForm::mrOk);
  EXPECT_EQ(block.RemotePath, testing::kParallelPath);
  EXPECT_EQ(block.Latency, 100);
  EXPECT_EQ(block.TcpDelay, 5);
  EXPECT_EQ(block.KeepAlive, 10000);
  EXPECT_EQ(block.Port, discoverable.port());
  EXPECT_EQ(block.HostAddress[0], 127);
  EXPECT_EQ(block.HostAddress[3], 1);
}

TEST_F(ConfigViewTest, CancelLeavesTheBlock) {
  TConfigForm form(block, PATH_TYPE_PARALLEL | PATH_TYPE_SERIAL);
  const EthPathConfig before = block;
  once([] { return configDialog() != nullptr; }, [] {
    QDialog* d = configDialog();
    d->findChild<QLineEdit*>("Latency")->setText("100");
    d->findChild<QPushButton*>("CancelButton")->click();
  });
  EXPECT_EQ(configFormView()(form), TConfigForm::mrCancel);
  EXPECT_EQ(std::memcmp(&block, &before, sizeof block), 0);
}

}  // namespace
}  // namespace zym::ethpath

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
