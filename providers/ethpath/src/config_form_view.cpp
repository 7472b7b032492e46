/*
 * Builds the Qt dialog for a TConfigForm and returns it wrapped in a runner that yields the modal
 * result. The form holds the data and does the work: handlers call its methods, after copying the
 * edit fields into it where the call depends on them, and showTree redraws the tree from its
 * PathView. A timer polls the form while the dialog runs. Widgets, handlers and lambdas share the
 * locals of one runner call by reference, so none of them may be used after that call returns.
 */
#include <QApplication>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "config_form.h"

namespace zym::ethpath {

namespace {

// The parent owns the new widget and deletes it with itself, so callers keep a plain pointer. The
// object name lets findChild reach the field.
QLineEdit* edit(QWidget* parent, const char* name, const std::string& text, const char* hint) {
  auto* e = new QLineEdit(QString::fromStdString(text), parent);
  e->setObjectName(name);
  e->setToolTip(hint);
  return e;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption, const char* hint = nullptr) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  if (hint) b->setToolTip(hint);
  return b;
}

// Passes the release of F5 on to the form and then runs the given redraw. It keeps a reference to
// the form, which must therefore outlive it.
class KeyFilter : public QObject {
 public:
  explicit KeyFilter(TConfigForm& form, std::function<void()> after) : form_(form), after_(std::move(after)) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F5) {
      form_.PathViewKeyUp(TConfigForm::kKeyF5);
      after_();
    }
    // The base class returns false, so the watched widget still receives the key after the form
    // has seen it.
    return QObject::eventFilter(o, e);
  }

 private:
  TConfigForm& form_;
  std::function<void()> after_;
};

}  // namespace

ui::ViewRunner configFormView() {
  return [](ui::DialogLogic& logic) -> int {
    // The cast is unchecked: this runner must be given a TConfigForm.
    auto& form = static_cast<TConfigForm&>(logic);
    if (!QApplication::instance()) return TConfigForm::mrCancel;
    // A false FormShow ends the run without a dialog but still as mrOk, and FormClose is called
    // here because the normal path below is not reached.
    if (!form.FormShow()) {
      form.FormClose();
      return TConfigForm::mrOk;
    }
    // Declared before the timer and the key filter, so it is destroyed after them; its child
    // widgets go with it.
    QDialog dialog;
    dialog.setObjectName("ConfigForm");
    dialog.setWindowTitle("Ethernet Configuration");
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* pages = new QTabWidget(&dialog);
    pages->setObjectName("PageControl1");

    // Created without a parent: addTab below hands the page to the tab widget, which belongs to
    // the dialog.
    auto* hosts = new QWidget;
    hosts->setObjectName("HostsSheet");
    auto* tree = new QTreeWidget(hosts);
    tree->setObjectName("PathView");
    tree->setHeaderHidden(true);
    tree->setToolTip("Displays found remote paths");
    auto* specify = edit(hosts, "SpecifyHost", "", "Allows for a specific host to be queried");
    auto* addHost = button(hosts, "AddHost", "Add host", "Query specified host for paths");
    auto* refresh = button(hosts, "Refresh", "Refresh", "Refresh host list");
    auto* zicp = button(hosts, "ZICP", "ipwarden", "Start ipwarden");
    auto* hostRow = new QHBoxLayout;
    hostRow->addWidget(specify);
    hostRow->addWidget(addHost);
    hostRow->addWidget(refresh);
    hostRow->addWidget(zicp);
    auto* hostsLayout = new QVBoxLayout(hosts);
    hostsLayout->addWidget(tree);
    hostsLayout->addLayout(hostRow);
    pages->addTab(hosts, "Remote Hosts");

    auto* advanced = new QWidget;
    advanced->setObjectName("AdvancedSheet");
    auto* delay = edit(advanced, "Delay", form.Delay, "Specifies a minimum interpacket delay time");
    auto* latency = edit(advanced, "Latency", form.Latency,
                         "Adjusts the specified timeout values to accomodate for the transport latency");
    auto* keepAlive = edit(advanced, "KeepAlive", form.KeepAlive,
                           "Time before the server will close an idle communication link");
    auto* port = edit(advanced, "PortNumber", form.PortNumber, "Port used for communication");
    port->setMaxLength(5);
    auto* defaults = button(advanced, "DefaultButton", "Default");
    auto* advLayout = new QFormLayout(advanced);
    advLayout->addRow("TCP-delay (ms):", delay);
    advLayout->addRow("Transport Latency (ms):", latency);
    advLayout->addRow("Keep Alive Time (ms):", keepAlive);
    advLayout->addRow("Port:", port);
    advLayout->addRow(defaults);
    pages->addTab(advanced, "Advanced");

    auto* ok = button(&dialog, "OkButton", "OK");
    ok->setDefault(true);
    auto* cancel = button(&dialog, "CancelButton", "Cancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(pages);
    layout->addLayout(buttons);
    // The size hint is complete only once every layout is filled, so this comes last. Each
    // dimension takes the larger value: a hint of 500 by 300 gives 500 by 360.
    dialog.setFixedSize(dialog.sizeHint().expandedTo(QSize(420, 360)));

    // Set while showTree works, because setCurrentItem fires currentItemChanged. Without it a
    // redraw would reach the form as if the user had picked a node.
    bool filling = false;
    auto showTree = [&] {
      filling = true;
      tree->clear();
      for (size_t h = 0; h < form.PathView.size(); ++h) {
        const auto& host = form.PathView[h];
        // Names came from the network: shown as plain text only.
        auto* hostItem = new QTreeWidgetItem(tree, {QString::fromStdString(host.text)});
        // Each item carries its position in PathView as host index and path index, with -1 for the
        // host itself: the first host holds (0, -1), its second path (0, 1). The selection handler
        // reads this back.
        hostItem->setData(0, Qt::UserRole, QPoint(static_cast<int>(h), -1));
        for (size_t p = 0; p < host.paths.size(); ++p) {
          auto* item = new QTreeWidgetItem(hostItem, {QString::fromStdString(host.paths[p].text)});
          item->setData(0, Qt::UserRole, QPoint(static_cast<int>(h), static_cast<int>(p)));
          if (form.Selected.host == static_cast<int>(h) && form.Selected.path == static_cast<int>(p))
            tree->setCurrentItem(item);
        }
        if (form.Selected.host == static_cast<int>(h) && form.Selected.path < 0) tree->setCurrentItem(hostItem);
        hostItem->setExpanded(true);
      }
      zicp->setVisible(form.ZicpVisible);
      filling = false;
    };
    // Copies the texts as typed, without checking them. It must run before a form method that uses
    // them, or the form works with old values.
    auto readEdits = [&] {
      form.SpecifyHost = specify->text().toStdString();
      form.Delay = delay->text().toStdString();
      form.Latency = latency->text().toStdString();
      form.KeepAlive = keepAlive->text().toStdString();
      form.PortNumber = port->text().toStdString();
    };

    QTimer timer;
    timer.setInterval(TConfigForm::kTimerMs);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      // The Qt timer ticks as long as the dialog runs; the form's own flag decides whether a tick
      // does anything.
      if (!form.TimerEnabled) return;
      readEdits();
      // A redraw replaces all items and expands every host again, so it is done only if the number
      // of hosts, the total number of paths or the button's visibility changed during TimerTimer.
      const size_t before = form.PathView.size();
      size_t paths = 0;
      for (const auto& h : form.PathView) paths += h.paths.size();
      const bool visible = form.ZicpVisible;
      form.TimerTimer();
      size_t after = 0;
      for (const auto& h : form.PathView) after += h.paths.size();
      if (before != form.PathView.size() || paths != after || visible != form.ZicpVisible) showTree();
    });
    timer.start();
    QObject::connect(tree, &QTreeWidget::currentItemChanged, [&](QTreeWidgetItem* item, QTreeWidgetItem*) {
      // The item is null when the tree has no current item left, for example after clear().
      if (filling || !item) return;
      QPoint node = item->data(0, Qt::UserRole).toPoint();
      form.PathViewChange({node.x(), node.y()});
    });
    KeyFilter keys(form, showTree);
    tree->installEventFilter(&keys);
    QObject::connect(refresh, &QPushButton::clicked, [&] {
      readEdits();
      form.RefreshClick();
      showTree();
    });
    // No redraw follows here; the tree stays as it is until a later tick or another handler
    // redraws it.
    QObject::connect(addHost, &QPushButton::clicked, [&] {
      readEdits();
      form.AddHostClick();
    });
    QObject::connect(zicp, &QPushButton::clicked, [&] {
      form.ZICPClick();
      showTree();
    });
    QObject::connect(defaults, &QPushButton::clicked, [&] {
      form.DefaultButtonClick();
      // The defaults land in the form's strings, so they must be copied back to the fields;
      // otherwise the next readEdits would overwrite them with the old texts.
      delay->setText(QString::fromStdString(form.Delay));
      latency->setText(QString::fromStdString(form.Latency));
      keepAlive->setText(QString::fromStdString(form.KeepAlive));
      port->setText(QString::fromStdString(form.PortNumber));
    });
    QObject::connect(ok, &QPushButton::clicked, [&] {
      readEdits();
      // When the form refuses, the dialog stays open with the texts as typed.
      if (form.OkButtonClick()) dialog.accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    showTree();
    const int result = dialog.exec() == QDialog::Accepted ? TConfigForm::mrOk : TConfigForm::mrCancel;
    // Stopped before FormClose, so that no tick can call TimerTimer on a form already closed.
    timer.stop();
    form.FormClose();
    return result;
  };
}

}  // namespace zym::ethpath
