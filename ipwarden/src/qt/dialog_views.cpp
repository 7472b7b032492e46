/*
 * Builds each dialog on the stack from its logic object, runs it in a nested event loop and turns
 * Qt's result code into kIdOk or kIdCancel. The configure view copies its fields back only after
 * Set, while the settings view writes to its logic object as the user clicks, so that object's
 * state counts only when kIdOk comes back. The casts are by reference: a logic object of another
 * type throws std::bad_cast instead of giving null.
 */
#include "dialog_views.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>
#include <array>

#include "configure_dialog.h"
#include "ip_address_edit.h"
#include "settings_dialog.h"

namespace ipwarden {
namespace {

QString qstr(const std::string& s) { return QString::fromStdString(s); }

// An open modal dialog is preferred, so a dialog started from it stacks above it. With no active
// window the result is null and the new dialog has no parent.
QWidget* parentWindow() {
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  return QApplication::activeWindow();
}

int resultOf(int code) { return code == QDialog::Accepted ? kIdOk : kIdCancel; }

}  // namespace

int runConfigureView(zym::ui::DialogLogic& logic) {
  auto& d = dynamic_cast<ConfigureDialog&>(logic);
  QDialog dialog(parentWindow());
  dialog.setObjectName("CConfigureDialog");
  dialog.setWindowTitle(qstr(d.caption));
  dialog.setWindowIcon(dialog.style()->standardIcon(QStyle::SP_ComputerIcon));

  auto* group = new QGroupBox("Ethernet configuration", &dialog);
  auto* form = new QFormLayout(group);
  static const std::array<const char*, kAddressCount> kLabels{"IP address:", "Subnet mask:", "Default gateway:",
                                                              "Primary DNS:", "Secondary DNS:"};
  static const std::array<const char*, kAddressCount> kNames{"ipAddress", "subnetMask", "defaultGateway",
                                                             "primaryDns", "secondaryDns"};
  std::array<IpAddressEdit*, kAddressCount> edits{};
  for (int i = 0; i < kAddressCount; ++i) {
    auto* e = new IpAddressEdit(group);
    e->setObjectName(kNames[static_cast<size_t>(i)]);
    // A disabled address shows four empty fields instead of 0.0.0.0. The same test guards the copy
    // back after Set, so its stored value is not overwritten with zero.
    if (d.addressEnabled(i)) {
      e->setAddress(d.addresses[static_cast<size_t>(i)].value);
    } else {
      e->clear();
      e->setEnabled(false);
    }
    edits[static_cast<size_t>(i)] = e;
    form->addRow(kLabels[static_cast<size_t>(i)], e);
  }
  // The edits belong to the group box, so they die with the dialog on the stack and need no
  // delete.
  auto makeEdit = [&](const char* name, bool masked) {
    auto* e = new QLineEdit(group);
    e->setObjectName(name);
    e->setMaxLength(static_cast<int>(kMaxEditText));
    if (masked) e->setEchoMode(QLineEdit::Password);
    return e;
  };
  auto* host = makeEdit("hostName", false);
  host->setText(qstr(d.hostName));
  host->setEnabled(d.hostNameEnabled());
  form->addRow("Hostname:", host);
  auto* password = makeEdit("password", true);
  // Both password fields start empty. Read-only, unlike disabled, still lets the field take the
  // focus.
  password->setReadOnly(d.passwordReadOnly());
  form->addRow("Password:", password);
  auto* newPassword = makeEdit("newPassword", true);
  newPassword->setReadOnly(d.newPasswordReadOnly());
  form->addRow("New password:", newPassword);

  auto* dhcpBox = new QGroupBox("DHCP", group);
  auto* dhcpLayout = new QHBoxLayout(dhcpBox);
  // Radio buttons with the same parent exclude each other, so the shared box is what makes On and
  // Off a pair.
  auto* on = new QRadioButton("On", dhcpBox);
  auto* off = new QRadioButton("Off", dhcpBox);
  on->setObjectName("dhcpOn");
  off->setObjectName("dhcpOff");
  dhcpLayout->addWidget(on);
  dhcpLayout->addWidget(off);
  // When DHCP cannot be set, neither button is checked, and d.dhcp is left alone after Set;
  // otherwise the unchecked On button would be read as Off.
  if (d.dhcpEnabled()) {
    (d.dhcp == DhcpChoice::On ? on : off)->setChecked(true);
  } else {
    on->setEnabled(false);
    off->setEnabled(false);
  }
  form->addRow(dhcpBox);
  auto* change = new QCheckBox("Change password", group);
  change->setObjectName("changePassword");
  // The logic takes the new state first, since newPasswordReadOnly is asked right after it.
  // Unticking the box does not erase what was typed in the new password field. The reference to
  // the logic object stays valid because the connection ends with the dialog, inside this call.
  QObject::connect(change, &QCheckBox::toggled, &dialog, [&, newPassword](bool checked) {
    d.ChangePasswordClick(checked);
    newPassword->setReadOnly(d.newPasswordReadOnly());
  });
  form->addRow(change);

  auto* buttons = new QDialogButtonBox(&dialog);
  // The roles link these custom buttons to the box's accepted and rejected signals; without them a
  // click would not end the dialog.
  auto* set = buttons->addButton("Set", QDialogButtonBox::AcceptRole);
  set->setObjectName("set");
  set->setDefault(true);
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("cancel");
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(group);
  layout->addWidget(buttons);

  // The dialog is only hidden when exec returns, so its widgets can still be read below.
  const int code = dialog.exec();
  if (code == QDialog::Accepted) {
    for (int i = 0; i < kAddressCount; ++i)
      if (d.addressEnabled(i)) d.addresses[static_cast<size_t>(i)].value = edits[static_cast<size_t>(i)]->address();
    if (d.dhcpEnabled()) d.dhcp = on->isChecked() ? DhcpChoice::On : DhcpChoice::Off;
    d.hostName = host->text().toStdString();
    d.password = password->text().toStdString();
    d.newPassword = newPassword->text().toStdString();
  }
  // The texts leave the widgets either way; the edits go with the dialog.
  password->clear();
  newPassword->clear();
  return resultOf(code);
}

int runSettingsView(zym::ui::DialogLogic& logic) {
  auto& s = dynamic_cast<SettingsDialog&>(logic);
  QDialog dialog(parentWindow());
  dialog.setObjectName("CSettings");
  dialog.setWindowTitle("Settings");
  auto* check = new QCheckBox("Broadcast from a Specific Network Interface Controller", &dialog);
  check->setObjectName("specificAdapter");
  auto* list = new QComboBox(&dialog);
  list->setObjectName("adapterList");
  for (const auto& a : s.entries) list->addItem(qstr(a.description));
  // An empty adapter list has no valid index, so -1 stands for no selection there.
  list->setCurrentIndex(list->count() > 0 ? s.selection : -1);
  check->setChecked(s.specific);
  list->setEnabled(s.listEnabled());
  // The clicked signal comes from the user's action and not from setChecked, so setting the box
  // from code does not count as a click. The list is enabled or disabled after the logic has
  // handled the click.
  QObject::connect(check, &QCheckBox::clicked, &dialog, [&s, list](bool) {
    s.CheckBoxClick();
    list->setEnabled(s.listEnabled());
  });
  // Connected only after the list is filled: adding the first item to an empty combo box makes it
  // current, and an earlier connection would have overwritten s.selection with 0.
  QObject::connect(list, &QComboBox::currentIndexChanged, &dialog, [&s](int index) { s.selection = index; });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(check);
  layout->addWidget(list);
  layout->addWidget(buttons);
  return resultOf(dialog.exec());
}

int runAboutView(zym::ui::DialogLogic& logic) {
  auto& a = dynamic_cast<AboutDialog&>(logic);
  QDialog dialog(parentWindow());
  dialog.setObjectName("CAboutDialog");
  dialog.setWindowTitle(qstr(a.caption));
  auto* icon = new QLabel(&dialog);
  icon->setPixmap(dialog.style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
  auto* text = new QLabel(qstr(a.text), &dialog);
  text->setObjectName("versionText");
  // Plain text keeps Qt from reading markup characters in the version text as rich text.
  text->setTextFormat(Qt::PlainText);
  auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
  QObject::connect(ok, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addWidget(text, 1);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addLayout(row);
  layout->addWidget(ok);
  // The result is ignored: closing with Escape or with OK counts as kIdOk alike.
  dialog.exec();
  return kIdOk;
}

}  // namespace ipwarden
