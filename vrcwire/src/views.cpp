/*
 * Supplies the Qt widgets behind the trace and progress logic. installViews() registers two
 * factories; the logic objects call them, own the resulting views and push text or positions into
 * them, while closing the trace window reports back through FormClose().
 */
#include "views.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "trace.h"

namespace zym::vrcwire {
namespace {

class DebugWindow : public QWidget {
 public:
  explicit DebugWindow(TDebugForm& form) : form_(form) {
    setObjectName("DebugForm");
    setWindowTitle("DebugForm");
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setGeometry(980, 85, 449, 294);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName("DebugEdit");
    edit_->setReadOnly(true);
    layout->addWidget(edit_);
  }
  void setText(const std::string& text) { edit_->setPlainText(QString::fromStdString(text)); }

 protected:
  void closeEvent(QCloseEvent* e) override {
    // Turns the trace off, so later lines are ignored. The widget is only hidden by the close;
    // DebugView still owns it and deletes it.
    form_.FormClose();
    QWidget::closeEvent(e);
  }

 private:
  TDebugForm& form_;
  QPlainTextEdit* edit_;
};

class DebugView : public TDebugForm::View {
 public:
  // The window has no Qt parent, so this view must delete it. The form owns the view, which keeps
  // the window's reference to the form valid.
  explicit DebugView(TDebugForm& form) : window_(new DebugWindow(form)) {}
  ~DebugView() override { delete window_; }
  void textChanged(const std::string& text) override { window_->setText(text); }
  void showWindow() override { window_->show(); }

 private:
  DebugWindow* window_;
};

class ProgressView : public ProgressWindow::View {
 public:
  explicit ProgressView(ProgressWindow& logic) : window_(new QWidget) {
    window_->setWindowTitle(QString::fromStdString(logic.title()));
    // CustomizeWindowHint with only a title leaves out the close button, so the window goes away
    // when the logic closes it.
    window_->setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window_->setFixedSize(241, 100);
    bar_ = new QProgressBar(window_);
    bar_->setGeometry(8, 32, 217, 16);
    bar_->setTextVisible(false);
    bar_->setRange(0, logic.maximum());
    bar_->setValue(0);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect r = screen->availableGeometry();
      // Subtracting half the size, (120, 50), from the centre of the free screen area gives the
      // top left corner of a centred window.
      window_->move(r.center() - QPoint(241 / 2, 100 / 2));
    }
    window_->show();
  }
  ~ProgressView() override { delete window_; }
  void positionChanged(int position) override { bar_->setValue(position); }

 private:
  QWidget* window_;
  QProgressBar* bar_;
};

}  // namespace

void installViews() {
  TDebugForm::setViewFactory([](TDebugForm& form) -> std::unique_ptr<TDebugForm::View> {
    // Widgets need a QApplication; with none, or only a QCoreApplication, the result is null and
    // the trace has no window. The test runs at each creation, so installViews() may be called
    // before the application object exists.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    return std::make_unique<DebugView>(form);
  });
  ProgressWindow::setViewFactory([](ProgressWindow& logic) -> std::unique_ptr<ProgressWindow::View> {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    return std::make_unique<ProgressView>(logic);
  });
}

}  // namespace zym::vrcwire
