// The connection settings dialog.
#include "shell/connection_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTabWidget>
#include <QValidator>
#include <QVBoxLayout>

#include <algorithm>

#include "settings/ini_store.h"
#include "shell/form_animator.h"
#include "shell/message_dialog.h"
#include "shell/skin_manager.h"

namespace shell {

namespace {

// The timeout range is shared by the spin box, the clamp of a stored value in FormCreate and the
// message InputsAccepted shows.
constexpr int kTimeoutMin = 10;
constexpr int kTimeoutMax = 5000;

// Checks for carriage return, line feed and NUL, the same three characters WithoutLineBreaks
// removes, so what the validator refuses and what gets stripped agree.
bool HasLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

// Refuses a line break typed or pasted into the address.
class NoLineBreakValidator final : public QValidator {
public:
    using QValidator::QValidator;
    // Invalid makes the line edit refuse the whole change, so a pasted text that holds a line
    // break is rejected entirely, not taken in part.
    State validate(QString& input, int&) const override { return HasLineBreak(input) ? Invalid : Acceptable; }
};

// The spin box is the up-down control; its text field is the edit beside it.
QSpinBox* UpDown(const QString& upDownName, const QString& editName, int min, int max, int design, QWidget* parent) {
    // Starts at the design value, which a later setValue may replace; holding an arrow speeds up
    // the stepping.
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(upDownName);
    spin->setRange(min, max);
    spin->setValue(design);
    spin->setAccelerated(true);
    // The spin box's inner line edit takes the edit's name; if none is found, it stays unnamed.
    if (auto* edit = spin->findChild<QLineEdit*>()) edit->setObjectName(editName);
    return spin;
}

QLabel* BoundLabel(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

// Removes the characters instead of replacing them: "host\r\n" gives "host", and "a\nb" gives
// "ab".
QString WithoutLineBreaks(const QString& text) {
    QString clean = text;
    clean.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')).remove(QChar(0));
    return clean;
}

// Works on portCopy, a copy of the link settings: FormCreate loads it into the fields, and
// ButtonOkClick writes the fields back, setting `changed` where a value differs. The address and
// skin pages exist only for the monitor, so modbusAddress_, keepInTray_ and skinSelector_ are
// created only there.
ConnectionDialog::ConnectionDialog(QWidget* owner, const transport::LinkSettings& port, settings::Program program, SkinManager* skins)
    : SkinnedWindow(owner, QString::fromUtf8(settings::form_names::kSetup), true), portCopy(port), program_(program), skins_(skins) {
    const bool monitor = program == settings::Program::Brenvolt;
    setWindowTitle(QStringLiteral("Настройки программы"));
    setFont(FormFont(13));
    resize(523, 379);
    setMinimumSize(460, 340);

    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl1"));
    auto* portPage = new QWidget;
    portPage->setObjectName(QStringLiteral("TabSheetPort"));
    BuildPortPage(portPage);
    pages_->addTab(portPage, monitor ? QStringLiteral("Порт подключения") : QStringLiteral("Подключение"));

    if (monitor) {
        auto* addressPage = new QWidget;
        addressPage->setObjectName(QStringLiteral("sTabSheet1"));
        auto* group = new QGroupBox(QStringLiteral("Адрес устройства БРЕНВОЛЬТ "), addressPage);
        // The range is 0..247, with 1 shown at first; the stored slave address replaces it below.
        modbusAddress_ = UpDown(QStringLiteral("UpDownModbusAdr"), QStringLiteral("EditModbusAdr"), 0, 247, 1, group);
        modbusAddress_->setMinimumWidth(90);
        auto* groupLayout = new QHBoxLayout(group);
        groupLayout->setContentsMargins(16, 14, 16, 14);
        groupLayout->setSpacing(10);
        groupLayout->addWidget(BoundLabel(QStringLiteral("Адрес MODBUS"), modbusAddress_, group));
        groupLayout->addWidget(modbusAddress_);
        groupLayout->addStretch(1);
        auto* addressLayout = new QVBoxLayout(addressPage);
        addressLayout->setContentsMargins(22, 18, 22, 18);
        addressLayout->addWidget(group);
        keepInTray_ = new QCheckBox(QStringLiteral(" При закрытии окна оставаться в области уведомлений"), addressPage);
        keepInTray_->setObjectName(QStringLiteral("CheckBoxKeepInTray"));
        keepInTray_->setChecked(settings::ReadKeepInTray());
        addressLayout->addSpacing(10);
        addressLayout->addWidget(keepInTray_);
        addressLayout->addStretch(1);
        pages_->addTab(addressPage, QStringLiteral("MODBUS адрес"));
        // With no IniFile the address is 1. A stored 300 shows as 247, and -5 shows as 0.
        const std::int32_t slave = settings::IniFile ? settings::IniFile->ReadInteger(settings::ini::kSetup, settings::ini::kSlave, 1) : 1;
        modbusAddress_->setValue(static_cast<int>(std::clamp<std::int32_t>(slave, 0, 247)));

        auto* skinPage = new QWidget;
        skinPage->setObjectName(QStringLiteral("sTabSheet2"));
        skinSelector_ = new QComboBox(skinPage);
        skinSelector_->setObjectName(QStringLiteral("sSkinSelector1"));
        skinSelector_->setFixedWidth(457);
        auto* skinLayout = new QVBoxLayout(skinPage);
        skinLayout->setContentsMargins(22, 18, 22, 18);
        // The skins keep the names the settings file stores; the label says
        // what the list is.
        skinLayout->addWidget(BoundLabel(QStringLiteral("Оформление окон:"), skinSelector_, skinPage));
        skinLayout->addWidget(skinSelector_);
        skinLayout->addStretch(1);
        pages_->addTab(skinPage, QStringLiteral("Оформление"));
        if (skins_) {
            // The skin in use when the dialog opened; reject puts it back if the user picks
            // another and then cancels.
            savedSkinName = skins_->SkinName();
            QStringList names = skins_->ListSkins();
            // A stored name that is not among the listed skins is still offered, so setCurrentText
            // can select it.
            if (!names.contains(savedSkinName)) names << savedSkinName;
            skinSelector_->addItems(names);
            skinSelector_->setCurrentText(savedSkinName);
            // The pack's selector applies a skin as soon as it is chosen.
            connect(skinSelector_, &QComboBox::textActivated, this, [this](const QString& name) {
                if (skins_ && name != skins_->SkinName()) skins_->SetSkinName(name);
            });
        } else {
            skinSelector_->setEnabled(false);
        }
    }
    pages_->setCurrentIndex(0);
    anim::AnimatePageChanges(pages_);

    bottom_ = new QFrame(this);
    bottom_->setObjectName(QStringLiteral("PanelBottom"));
    bottom_->setFixedHeight(51);
    ok_ = new QPushButton(QStringLiteral("ОК"), bottom_);
    ok_->setObjectName(QStringLiteral("ButtonOk"));
    ok_->setDefault(true);
    ok_->setFixedSize(110, 30);
    cancel_ = new QPushButton(QStringLiteral("Отмена"), bottom_);
    cancel_->setObjectName(QStringLiteral("ButtonCancel"));
    cancel_->setFixedSize(110, 30);
    // If an input is refused, the dialog stays open with the error shown. Otherwise the fields are
    // written to portCopy and the settings before the dialog is accepted.
    connect(ok_, &QPushButton::clicked, this, [this] {
        if (!InputsAccepted()) return;
        ButtonOkClick();
        accept();
    });
    // Goes through the reject override, which restores the skin before the dialog closes.
    connect(cancel_, &QPushButton::clicked, this, &ConnectionDialog::reject);
    // The buttons are placed by the bottom panel's size, so the panel's resize events run
    // FormResize as well as the dialog's.
    bottom_->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 0);
    layout->setSpacing(0);
    layout->addWidget(pages_, 1);
    layout->addWidget(bottom_);

    // Runs last, once every field it fills exists.
    FormCreate();
}

void ConnectionDialog::BuildPortPage(QWidget* page) {
    portPages_ = new QTabWidget(page);
    portPages_->setObjectName(QStringLiteral("PageControlPort"));
    portPages_->setMinimumSize(321, 189);

    pageCom_ = new QWidget;
    pageCom_->setObjectName(QStringLiteral("TabSheetPortCom"));
    comList_ = new QListWidget(pageCom_);
    comList_->setObjectName(QStringLiteral("ListBoxCom"));
    // Only one port can be selected; SelectedPortNumber and ButtonOkClick read the first selected
    // item.
    comList_->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* comLayout = new QVBoxLayout(pageCom_);
    comLayout->setContentsMargins(6, 6, 6, 6);
    comLayout->addWidget(comList_);
    portPages_->addTab(pageCom_, QStringLiteral(" COM порт "));

    pageTcp_ = new QWidget;
    pageTcp_->setObjectName(QStringLiteral("TabSheetPortTcp"));
    tcpAddress_ = new QLineEdit(pageTcp_);
    tcpAddress_->setObjectName(QStringLiteral("EditTcpAdr"));
    tcpAddress_->setFixedWidth(152);
    tcpAddress_->setValidator(new NoLineBreakValidator(tcpAddress_));
    tcpPort_ = new QLineEdit(pageTcp_);
    tcpPort_->setObjectName(QStringLiteral("EditTcpPort"));
    tcpPort_->setFixedWidth(84);
    // Digits only: a port is 1..65535, checked again when OK is pressed.
    tcpPort_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), tcpPort_));
    // Within the five-digit pattern, "99999" still gets in; TcpPortNumber turns it into 0, and
    // InputsAccepted refuses it.
    tcpPort_->setMaxLength(5);
    auto* tcpLayout = new QGridLayout(pageTcp_);
    tcpLayout->setContentsMargins(16, 18, 16, 12);
    tcpLayout->setHorizontalSpacing(10);
    tcpLayout->setVerticalSpacing(12);
    tcpLayout->addWidget(BoundLabel(QStringLiteral("Адрес:"), tcpAddress_, pageTcp_), 0, 0);
    tcpLayout->addWidget(tcpAddress_, 0, 1, Qt::AlignLeft);
    tcpLayout->addWidget(BoundLabel(QStringLiteral("Порт:"), tcpPort_, pageTcp_), 1, 0);
    tcpLayout->addWidget(tcpPort_, 1, 1, Qt::AlignLeft);
    tcpLayout->setColumnStretch(1, 1);
    tcpLayout->setRowStretch(2, 1);
    portPages_->addTab(pageTcp_, QStringLiteral(" TCP сервер "));

    pageUnused_ = new QWidget;
    pageUnused_->setObjectName(QStringLiteral("TabSheetPortUnused"));
    auto* unused = new QLabel(QStringLiteral("Подключение не используется"), pageUnused_);
    QFont arial = FormFont(16);
    // Uses Arial where it is installed, and the listed similar fonts otherwise.
    arial.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    unused->setFont(arial);
    unused->setAlignment(Qt::AlignCenter);
    unused->setWordWrap(true);
    auto* unusedLayout = new QVBoxLayout(pageUnused_);
    unusedLayout->addWidget(unused);
    portPages_->addTab(pageUnused_, QStringLiteral(" Не используется "));
    portPages_->setCurrentWidget(pageUnused_);  // the design page
    // Opening the COM page reads the ports again, so a port plugged in since the last look appears
    // in the list.
    connect(portPages_, &QTabWidget::currentChanged, this, [this] {
        if (portPages_->currentWidget() == pageCom_) RefreshPortList();
    });
    anim::AnimatePageChanges(portPages_);

    // 10..5000 ms, with 50 at first; FormCreate then shows the stored value.
    timeout_ = UpDown(QStringLiteral("UpDownTimeOut"), QStringLiteral("EditTimeOut"), kTimeoutMin, kTimeoutMax, 50, page);
    timeout_->setMinimumWidth(96);
    debug_ = new QCheckBox(program_ == settings::Program::Brenvolt ? QStringLiteral(" Отладочная информация (Brenvolt.log)")
                                                         : QStringLiteral(" Отладочная информация (Fenk.log)"),
                           page);
    debug_->setObjectName(QStringLiteral("CheckBoxDebug"));

    auto* timeoutRow = new QHBoxLayout;
    timeoutRow->setSpacing(10);
    timeoutRow->addWidget(BoundLabel(QStringLiteral("Таймаут, мс"), timeout_, page));
    timeoutRow->addWidget(timeout_);
    timeoutRow->addStretch(1);

    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(22, 16, 22, 14);
    column->setSpacing(12);
    column->addWidget(portPages_, 1);
    column->addLayout(timeoutRow);
    column->addWidget(debug_);
}

// Loads portCopy into the fields and clears `changed`; the port page shown follows portCopy.type.
void ConnectionDialog::FormCreate() {
    changed = false;
    portPages_->setVisible(true);
    // Selects the stored port in the newly filled list.
    FillPortList(portCopy.comPort);
    tcpAddress_->setText(WithoutLineBreaks(QString::fromStdString(portCopy.tcpAddress)));
    tcpPort_->setText(QString::number(portCopy.tcpPort));
    debug_->setChecked(portCopy.debug);
    // The stored value may be anything; it is shown within the range the
    // control offers rather than cut to 16 bits.
    timeout_->setValue(static_cast<int>(std::clamp<std::uint32_t>(portCopy.timeout, kTimeoutMin, kTimeoutMax)));
    // Remembered so ButtonOkClick can tell whether the field was touched: a stored 3 shows as 10,
    // and pressing OK without touching it keeps 3.
    timeoutShown_ = timeout_->value();
    switch (portCopy.type) {
        case transport::LinkSettings::kNone: portPages_->setCurrentWidget(pageUnused_); break;
        case transport::LinkSettings::kCom: portPages_->setCurrentWidget(pageCom_); break;
        case transport::LinkSettings::kTcp: portPages_->setCurrentWidget(pageTcp_); break;
        default: break;  // the design page: not used
    }
}

// If enumeration fails, the list stays as it was. Signals are blocked while the list is cleared
// and refilled, so neither the clearing nor the new selection emits anything. Whether an
// absent-port line is added depends on the stored port, portCopy.comPort, not on `selectNumber`.
void ConnectionDialog::FillPortList(int selectNumber) {
    std::vector<transport::PortListItem> ports;
    if (!transport::LinkSettings::EnumComPorts(ports)) return;  // the list stays as it was
    const QSignalBlocker quiet(comList_);
    comList_->clear();
    bool storedListed = false;
    for (const transport::PortListItem& port : ports) {
        auto* item = new QListWidgetItem(QString::fromStdString(port.text), comList_);
        if (!port.description.empty()) item->setToolTip(QString::fromStdString(port.description));
        storedListed = storedListed || transport::PortNumberOf(port.text) == portCopy.comPort;
    }
    // The stored port, unplugged: still there to keep, marked as absent.
    if (!storedListed && portCopy.comPort > 0)
        new QListWidgetItem(QStringLiteral("COM%1 (нет в системе)").arg(portCopy.comPort), comList_);
    // Selects the first item whose port number is selectNumber; a selectNumber of 0, or no match,
    // leaves nothing selected.
    for (int i = 0; i < comList_->count(); ++i) {
        if (selectNumber != 0 && transport::PortNumberOf(comList_->item(i)->text().toStdString()) == selectNumber) {
            comList_->setCurrentRow(i);
            break;
        }
    }
}

// Does nothing where the check box does not exist. Otherwise, when no tray is available, the check
// box is disabled and its tooltip says the program will end when the window closes.
void ConnectionDialog::SetTrayAvailable(bool available) {
    if (!keepInTray_) return;
    keepInTray_->setEnabled(available);
    keepInTray_->setToolTip(available ? QString()
                                      : QStringLiteral("Область уведомлений на рабочем столе не найдена: "
                                                       "при закрытии окна программа завершится"));
}

// Refills the list and keeps the port that is selected now, or keeps nothing selected.
void ConnectionDialog::RefreshPortList() { FillPortList(SelectedPortNumber()); }

// Returns 0 for anything that is not a port. The text is trimmed and must be digits only within
// 1..65535, so " 80 " and "080" give 80, while "0", "+80" and "70000" give 0.
int ConnectionDialog::TcpPortNumber() const {
    const QString text = tcpPort_->text().trimmed();
    bool ok = false;
    const int port = text.toInt(&ok, 10);
    const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    return ok && digits && port >= 1 && port <= 65535 ? port : 0;
}

// Reports at most one problem: the TCP port, but only while the TCP page is chosen, or else the
// timeout text. When there is a problem, it returns to the first page, shows the message and puts
// the focus on the field.
bool ConnectionDialog::InputsAccepted() {
    QString problem;
    QWidget* field = nullptr;
    if (portPages_->currentWidget() == pageTcp_ && TcpPortNumber() == 0) {
        problem = QStringLiteral("Порт TCP сервера - число от 1 до 65535");
        field = tcpPort_;
        portPages_->setCurrentWidget(pageTcp_);
    } else if (!timeout_->hasAcceptableInput()) {
        problem = QStringLiteral("Таймаут - число от %1 до %2 мс").arg(kTimeoutMin).arg(kTimeoutMax);
        field = timeout_;
    }
    if (problem.isEmpty()) return true;
    pages_->setCurrentIndex(0);
    ShowErrorBox(this, problem, QStringLiteral("Ошибка"));
    if (field) field->setFocus();
    return false;
}

// Returns 0 when nothing is selected.
int ConnectionDialog::SelectedPortNumber() const {
    const QList<QListWidgetItem*> selected = comList_->selectedItems();
    return selected.isEmpty() ? 0 : transport::PortNumberOf(selected.front()->text().toStdString());
}

void ConnectionDialog::ButtonOkClick() {
    const QList<QListWidgetItem*> selected = comList_->selectedItems();
    // With no port selected, 1 is stored, not 0.
    const std::int32_t comPort = selected.isEmpty() ? 1 : transport::PortNumberOf(selected.front()->text().toStdString());
    // `changed` is set only when a value differs, so pressing OK with nothing altered leaves it
    // false.
    if (comPort != portCopy.comPort) {
        portCopy.comPort = comPort;
        changed = true;
    }
    const std::string address = WithoutLineBreaks(tcpAddress_->text()).toStdString();
    if (address != portCopy.tcpAddress) {
        portCopy.tcpAddress = address;
        changed = true;
    }
    const int tcpPort = TcpPortNumber();
    // An invalid port (0) leaves the stored port unchanged instead of saving 0.
    if (tcpPort != 0 && tcpPort != portCopy.tcpPort) {
        portCopy.tcpPort = static_cast<std::uint16_t>(tcpPort);
        changed = true;
    }
    const QWidget* page = portPages_->currentWidget();
    // The link type comes from the chosen page: the "Не используется" page gives kNone.
    const std::int32_t type = page == pageCom_ ? transport::LinkSettings::kCom : page == pageTcp_ ? transport::LinkSettings::kTcp : transport::LinkSettings::kNone;
    if (type != portCopy.type) {
        portCopy.type = type;
        changed = true;
    }
    if (debug_->isChecked() != portCopy.debug) {
        portCopy.debug = debug_->isChecked();
        changed = true;
    }
    const auto timeout = static_cast<std::uint32_t>(timeout_->value());
    // Left alone, the stored value stays, even one outside the field's range.
    if (timeout_->value() != timeoutShown_ && timeout != portCopy.timeout) {
        portCopy.timeout = timeout;
        changed = true;
    }
    if (program_ == settings::Program::Brenvolt) {
        // The slave address and the tray choice go straight to the settings, outside portCopy and
        // `changed`. The spin box's 0..247 range fits the 8-bit cast.
        settings::WriteSlave(static_cast<std::uint8_t>(modbusAddress_->value()));
        settings::WriteKeepInTray(keepInTray_->isChecked());
    }
}

// Restores the skin that was in use before the dialog opened, because choosing one in the list
// applies it at once.
void ConnectionDialog::reject() {
    if (program_ == settings::Program::Brenvolt && skins_ && skins_->SkinName() != savedSkinName)
        skins_->SetSkinName(savedSkinName);
    SkinnedWindow::reject();
}

void ConnectionDialog::FormResize() {
    const int half = bottom_->width() / 2;
    const int top = (bottom_->height() - ok_->height()) / 2;
    // Centres the pair with a 32-pixel gap: a panel 503 wide and 51 high puts "ОК" at x 125 and
    // "Отмена" at x 267, both at y 10.
    ok_->move(half - ok_->width() - 16, top);
    cancel_->move(half + 16, top);
}

void ConnectionDialog::resizeEvent(QResizeEvent* e) {
    SkinnedWindow::resizeEvent(e);
    FormResize();
}

void ConnectionDialog::changeEvent(QEvent* e) {
    SkinnedWindow::changeEvent(e);
    // Returning to the dialog while the COM page is open reads the ports again, which picks up a
    // port plugged in while another window was active.
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && portPages_->currentWidget() == pageCom_)
        RefreshPortList();
}

bool ConnectionDialog::eventFilter(QObject* watched, QEvent* e) {
    // Only watches; the event still passes on to the base filter.
    if (watched == bottom_ && e->type() == QEvent::Resize) FormResize();
    return SkinnedWindow::eventFilter(watched, e);
}

}  // namespace shell
