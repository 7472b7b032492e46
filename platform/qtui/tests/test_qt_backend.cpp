// Offscreen tests of the Qt back end: the real event loop, real dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/qt_backend.h"
#include "platform/ui.h"

namespace zym::ui {
namespace {

// Calls the public ui functions under a real QApplication and checks what Qt itself then holds.
// Message boxes and prompts block their caller, so a test first arms answerModal, whose timer
// fires inside the dialog's own event loop, and only then makes the blocking call. Tests that run
// a loop themselves put a guard timer on it. The application object that main creates is shared by
// the whole run, so a test must leave no override cursor or quit request behind.
class QtBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installQtBackend();
    ASSERT_NE(backend(), nullptr);
  }
};

// Runs loop until it quits or a guard ends it; the guard only stops a broken
// test from hanging, the test's checks decide whether it passed.
void runGuarded(QEventLoop& loop) {
  // The guard lives on the stack, so once the loop has ended in time no late timeout can reach it.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  guard.start(20000);
  loop.exec();
}

// Polls for the active modal widget and hands it to act, which answers it and
// returns true. If none is answered in time, whatever is modal is rejected
// so that the test fails instead of hanging.
void answerModal(std::function<bool(QWidget*)> act) {
  // The timer has to outlive this call, because the caller opens its dialog only after answerModal
  // has returned.
  auto* timer = new QTimer;
  // The captures of a non-mutable lambda are const, so the count sits behind a pointer through
  // which it can still be raised.
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, act = std::move(act)] {
    QWidget* modal = QApplication::activeModalWidget();
    bool done = modal && act(modal);
    // At one tick every 10 ms, 2000 failed tries give a dialog about 20 seconds. A modal widget
    // that act declines counts as a failed try as well.
    if (!done && ++*tries > 2000) {
      ADD_FAILURE() << "no modal widget was answered";
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
      done = true;
    }
    if (done) {
      // Stopped at once, since deleteLater waits for an event loop and another tick could answer
      // the next dialog.
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(10);
}

TEST_F(QtBackendTest, PostFromAWorkerRunsOnTheWindowThreadInOrder) {
  constexpr int count = 500;
  const auto windowThread = std::this_thread::get_id();
  // Written by the posted closures without a lock, which is sound only if they run on the window
  // thread, as the test also checks.
  std::vector<int> seen;
  bool allOnWindowThread = true;
  QEventLoop loop;
  std::thread worker([&] {
    // Each closure copies i, because it may run after the worker has moved on to the next value.
    for (int i = 0; i < count; ++i)
      post([&, i] {
        seen.push_back(i);
        allOnWindowThread = allOnWindowThread && std::this_thread::get_id() == windowThread;
        if (i == count - 1) loop.quit();
      });
  });
  runGuarded(loop);
  worker.join();
  // If the guard ended the loop, the last closure never ran and fewer than 500 entries are here.
  ASSERT_EQ(seen.size(), size_t(count));
  for (int i = 0; i < count; ++i) ASSERT_EQ(seen[i], i);
  EXPECT_TRUE(allOnWindowThread);
}

TEST_F(QtBackendTest, ProcessMessagesRunsWhatWasPosted) {
  int ran = 0;
  std::thread worker([&] { post([&] { ++ran; }); });
  // The join ensures that the closure is already posted when processMessages looks for work.
  worker.join();
  processMessages();
  EXPECT_EQ(ran, 1);
}

TEST_F(QtBackendTest, MessageBoxIsAnsweredThroughTheDialog) {
  struct Seen {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    Qt::TextFormat format = Qt::AutoText;
  } seen;
  answerModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box) return false;
    // The values are copied while the box is open, as it need not exist any more when question
    // returns.
    seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
            box->standardButton(box->defaultButton()), box->textFormat()};
    box->button(QMessageBox::No)->click();
    return true;
  });
  // No is clicked although Yes is the default, so a false result shows that the clicked button
  // decides.
  EXPECT_FALSE(question("Delete path?", "Delete path <Lab>?"));
  EXPECT_EQ(seen.title, "Delete path?");
  EXPECT_EQ(seen.text, "Delete path <Lab>?");
  EXPECT_EQ(seen.icon, QMessageBox::Question);
  EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(seen.defaultButton, QMessageBox::Yes);
  // With automatic detection, text like <Lab> could be taken for markup and disappear from the
  // message.
  EXPECT_EQ(seen.format, Qt::PlainText);

  const std::pair<Buttons, Answer> accepted[] = {
      {Buttons::Ok, Answer::Ok}, {Buttons::RetryCancel, Answer::Retry}, {Buttons::AbortRetryIgnore, Answer::Abort}};
  // One answerModal call answers one dialog, so every round arms its own. With no default given,
  // the default button must be the first of its set: Ok, Retry or Abort.
  for (auto [buttons, answer] : accepted) {
    answerModal([](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box) return false;
      box->defaultButton()->click();
      return true;
    });
    EXPECT_EQ(messageBox("Error", "Transfer failed", buttons, Icon::Error), answer);
  }
}

TEST_F(QtBackendTest, AGivenDefaultButtonIsTheBoxDefault) {
  QMessageBox::StandardButton seen = QMessageBox::NoButton;
  answerModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box) return false;
    seen = box->standardButton(box->defaultButton());
    box->defaultButton()->click();
    return true;
  });
  EXPECT_EQ(messageBox("Connect with version 1?", "Connect with version 1?", Buttons::YesNo, Icon::Question,
                       Answer::No),
            Answer::No);
  EXPECT_EQ(seen, QMessageBox::No);
}

TEST_F(QtBackendTest, PromptReturnsTheEnteredTextOrNothing) {
  answerModal([](QWidget* w) {
    auto* dialog = qobject_cast<QInputDialog*>(w);
    // A wrong title or initial text leaves the dialog unanswered, which answerModal turns into a
    // failure when its tries run out.
    if (!dialog || dialog->windowTitle() != "New path" || dialog->textValue() != "Lab") return false;
    dialog->setTextValue("Lab 2");
    dialog->accept();
    return true;
  });
  EXPECT_EQ(prompt("New path", "Name:", "Lab"), "Lab 2");

  answerModal([](QWidget* w) {
    auto* dialog = qobject_cast<QInputDialog*>(w);
    if (!dialog) return false;
    dialog->reject();
    return true;
  });
  // Cancelling must differ from accepting the unchanged text, which would give "Lab".
  EXPECT_EQ(prompt("New path", "Name:", "Lab"), std::nullopt);
}

TEST_F(QtBackendTest, ShowDialogRunsTheView) {
  struct Logic : DialogLogic {
    std::string dialogName() const override { return "TPathForm"; }
  } logic;
  EXPECT_EQ(showDialog(logic, [](DialogLogic& l) { return l.dialogName() == "TPathForm" ? 4 : 0; }), 4);
}

TEST_F(QtBackendTest, BusyCursorsNest) {
  {
    BusyCursor outer;
    {
      BusyCursor inner;
      ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    }
    // The end of inner must not restore the normal cursor while outer still exists.
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  setBusy(false);  // unbalanced: ignored
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(QtBackendTest, QuitRequestEndsTheEventLoop) {
  // Requested before exec starts, so the loop must also honour a request that is already pending.
  requestQuit();
  EXPECT_TRUE(quitRequested());
  QTimer guard;
  guard.setSingleShot(true);
  // Exit code 1 tells a timeout from the requested quit, which ends exec with 0.
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  guard.start(20000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  // Cleared so that the request does not carry over into later tests of this process.
  clearQuitRequest();
}

TEST_F(QtBackendTest, SaveScreenshotWritesAPng) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QLabel label("Velmor");
  label.resize(160, 48);
  const std::string path = dir.filePath("label.png").toStdString();
  ASSERT_TRUE(saveScreenshot(&label, path));
  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The eight signature bytes are compared directly, so the format check does not depend on Qt's
  // own decoder.
  EXPECT_EQ(file.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
  QImage image(QString::fromStdString(path), "PNG");
  EXPECT_EQ(image.size(), QSize(160, 48));

  EXPECT_FALSE(saveScreenshot(nullptr, path));
  EXPECT_FALSE(saveScreenshot(&label, dir.filePath("no/such/folder.png").toStdString()));
}

}  // namespace
}  // namespace zym::ui

int main(int argc, char** argv) {
  // Widgets need a living QApplication, so it is created before the tests run. It also takes Qt's
  // own options out of argv before GoogleTest reads the rest.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
