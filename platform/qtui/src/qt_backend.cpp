// Qt back end of the ui seam: boxes and prompts as Qt dialogs, posted
// functions carried to the application's thread by queued invocations.
#include "platform/qt_backend.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <atomic>
#include <exception>
#include <string>

#include "platform/files.h"
#include "platform/ui.h"

namespace zym::ui {
namespace {

QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QMessageBox::StandardButtons standardButtons(Buttons buttons) {
  switch (buttons) {
    case Buttons::Ok:
      return QMessageBox::Ok;
    case Buttons::OkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case Buttons::YesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case Buttons::YesNoCancel:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case Buttons::RetryCancel:
      return QMessageBox::Retry | QMessageBox::Cancel;
    case Buttons::AbortRetryIgnore:
      return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
  }
  return QMessageBox::Ok;
}

QMessageBox::StandardButton standardButton(Answer answer) {
  switch (answer) {
    case Answer::Ok: return QMessageBox::Ok;
    case Answer::Cancel: return QMessageBox::Cancel;
    case Answer::Yes: return QMessageBox::Yes;
    case Answer::No: return QMessageBox::No;
    case Answer::Retry: return QMessageBox::Retry;
    case Answer::Abort: return QMessageBox::Abort;
    case Answer::Ignore: return QMessageBox::Ignore;
  }
  return QMessageBox::Ok;
}

// What closing the box (Escape, the window's close button) answers.
Answer closeAnswer(Buttons buttons) {
  switch (buttons) {
    case Buttons::Ok: return Answer::Ok;
    case Buttons::YesNo: return Answer::No;
    case Buttons::AbortRetryIgnore: return Answer::Abort;
    case Buttons::OkCancel:
    case Buttons::YesNoCancel:
    case Buttons::RetryCancel: return Answer::Cancel;
  }
  return Answer::Cancel;
}

QMessageBox::Icon messageIcon(Icon icon) {
  switch (icon) {
    case Icon::None: return QMessageBox::NoIcon;
    case Icon::Information: return QMessageBox::Information;
    case Icon::Warning: return QMessageBox::Warning;
    case Icon::Error: return QMessageBox::Critical;
    case Icon::Question: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

QWidget* dialogParent() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

// Posted functions run from the event loop, where an exception must not
// escape into Qt; it ends in the debug output instead.
void drainFromEventLoop() {
  try {
    drainPosted();
  } catch (const std::exception& e) {
    debug::output(std::string("ui: posted function failed: ") + e.what());
  } catch (...) {
    debug::output("ui: posted function failed");
  }
}

class QtBackend final : public Backend {
 public:
  ~QtBackend() override {
    if (backend() == this) installBackend(nullptr);
  }

  Answer messageBox(std::string_view caption, std::string_view text, Buttons buttons, Icon icon,
                    Answer defaultButton) override {
    QMessageBox box(messageIcon(icon), qstr(caption), qstr(text), standardButtons(buttons), dialogParent());
    // Texts carry file names and module replies: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(standardButton(defaultButton));
    box.setEscapeButton(box.button(standardButton(closeAnswer(buttons))));
    box.exec();
    switch (box.standardButton(box.clickedButton())) {
      case QMessageBox::Ok: return Answer::Ok;
      case QMessageBox::Cancel: return Answer::Cancel;
      case QMessageBox::Yes: return Answer::Yes;
      case QMessageBox::No: return Answer::No;
      case QMessageBox::Retry: return Answer::Retry;
      case QMessageBox::Abort: return Answer::Abort;
      case QMessageBox::Ignore: return Answer::Ignore;
      default: return closeAnswer(buttons);
    }
  }

  std::optional<std::string> prompt(std::string_view caption, std::string_view label,
                                    std::string_view defaultText) override {
    QInputDialog dialog(dialogParent());
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(qstr(caption));
    dialog.setLabelText(qstr(label));
    dialog.setTextValue(qstr(defaultText));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue().toStdString();
  }

  int showDialog(DialogLogic& logic, const ViewRunner& view, int defaultResult) override {
    return view ? view(logic) : defaultResult;
  }

  void processEvents() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }

  // Qt keeps a stack of override cursors, so nested busy sections each push
  // and pop one; a stray "not busy" with none pushed is ignored.
  void setBusy(bool busy) override {
    if (busy) {
      QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
      ++busyDepth_;
    } else if (busyDepth_ > 0) {
      QGuiApplication::restoreOverrideCursor();
      --busyDepth_;
    }
  }

  // Any thread. One queued drain is enough for any number of posts made
  // before it runs; the flag is cleared before draining, so a post that
  // comes during the drain wakes again.
  void wake() override {
    if (wakePending_.exchange(true)) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
      wakePending_ = false;
      return;
    }
    QMetaObject::invokeMethod(
        app,
        [this] {
          wakePending_ = false;
          drainFromEventLoop();
        },
        Qt::QueuedConnection);
  }

  void quit() override {
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  }

  void attach(QCoreApplication* app) {
    if (attachedTo_ != app) {
      attachedTo_ = app;
      // Boxes need the application: when it goes, the seam falls back to
      // answering alone.
      QObject::connect(app, &QObject::destroyed, [this] {
        attachedTo_ = nullptr;
        wakePending_ = false;
        busyDepth_ = 0;
        if (backend() == this) installBackend(nullptr);
      });
    }
    installBackend(this);
    // Whatever was posted before the back end came reaches the loop too.
    wakePending_ = false;
    wake();
  }

 private:
  int busyDepth_ = 0;
  std::atomic<bool> wakePending_{false};
  QCoreApplication* attachedTo_ = nullptr;
};

QtBackend& qtBackend() {
  static QtBackend instance;
  return instance;
}

}  // namespace

void installQtBackend() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    debug::output("ui: installQtBackend() needs a QApplication");
    return;
  }
  qtBackend().attach(app);
}

bool saveScreenshot(QWidget* widget, const std::string& path) {
  if (!widget) return false;
  return widget->grab().save(QString::fromStdString(path), "PNG");
}

}  // namespace zym::ui
