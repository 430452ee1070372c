// The connection settings dialog: how the program reaches the controller
// (COM port, TCP gateway or none), the reply time-out and the traffic-log
// switch; in the monitor also the controller's Modbus address, whether the
// program stays in the notification area when its window is closed, and the
// skin.
#pragma once
#include <QString>

#include "transport/link_settings.h"
#include "settings/program_settings.h"
#include "shell/skinned_window.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QFrame;

namespace shell {

class SkinManager;

class ConnectionDialog : public SkinnedWindow {
    Q_OBJECT
public:
    // Edits a copy of `port`. The monitor's variant (Program::Brenvolt) adds
    // the "MODBUS адрес" page, preset from "Slave", and the "Оформление" page
    // with the skins of `skins`.
    ConnectionDialog(QWidget* owner, const transport::LinkSettings& port, settings::Program program, SkinManager* skins);

    transport::LinkSettings portCopy;
    // Set by ButtonOkClick when a connection parameter differs from the copy.
    bool changed = false;
    // The monitor: the skin in use when the dialog was made.
    QString savedSkinName;

    // Fills the controls from PortCopy (run by the constructor).
    void FormCreate();
    // "ОК" and "Отмена" 32 pixels apart about the middle of the bottom panel.
    void FormResize();
    // Takes the controls into PortCopy, setting Changed for every difference;
    // the monitor also writes "Slave". Runs before the OK result. A stored
    // port that is not plugged in stays chosen unless the user picks another;
    // a time-out the user left alone and a TCP port text that is no port keep
    // the stored values.
    void ButtonOkClick();
    // Before ButtonOkClick: false, after telling the user in a message box,
    // when the TCP page is chosen with a port that is not a number 1..65535,
    // or the time-out field holds no number 10..5000. The dialog stays open.
    bool InputsAccepted();
    // Cancel (button, Esc, close box): the skin chosen here is taken back.
    void reject() override;

    // Reads the port list again, keeping the chosen port when it is still
    // there. Done whenever the COM page is opened, and when the dialog comes
    // back to the front on that page (an adapter may have been plugged in).
    void RefreshPortList();

    // The monitor: without a notification area to stay in, "KeepInTray" can
    // do nothing; its box is disabled and its tip says why.
    void SetTrayAvailable(bool available);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildPortPage(QWidget* page);
    void FillPortList(int selectNumber);
    int SelectedPortNumber() const;  // 0 without a selection
    int TcpPortNumber() const;       // 0 when the text is no port 1..65535

    const settings::Program program_;
    SkinManager* const skins_;
    QTabWidget* pages_ = nullptr;
    QTabWidget* portPages_ = nullptr;
    QWidget* pageCom_ = nullptr;
    QWidget* pageTcp_ = nullptr;
    QWidget* pageUnused_ = nullptr;
    QListWidget* comList_ = nullptr;
    QLineEdit* tcpAddress_ = nullptr;
    QLineEdit* tcpPort_ = nullptr;
    QSpinBox* timeout_ = nullptr;
    int timeoutShown_ = 0;  // the time-out as the dialog showed it
    QCheckBox* debug_ = nullptr;
    QSpinBox* modbusAddress_ = nullptr;
    QCheckBox* keepInTray_ = nullptr;
    QComboBox* skinSelector_ = nullptr;
    QFrame* bottom_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// The TCP address text without line breaks and zero bytes: such a character
// would end the settings line early and let the rest of the text be read as
// lines of its own.
QString WithoutLineBreaks(const QString& text);

}  // namespace shell
