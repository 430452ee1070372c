// The monitor's main window: the connection status, the controller's state
// and settings as the poll thread reports them, and the user's commands and
// settings changes queued as writes on that thread. It never touches the
// link itself.
#pragma once
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport/link_settings.h"
#include "protocol/register_map.h"
#include "monitor/alarm_notices.h"
#include "device/alarm_summary.h"
#include "monitor/poll_thread.h"
#include "monitor/setup_edits.h"

class QAction;
class QButtonGroup;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QWidget;
class DesktopNotifier;
class SkinManager;
class AlarmBannerPanel;
class EventJournalPage;
namespace journal {
class JournalRecorder;
}
class BalloonHint;
class IndicatorLamp;
class StatusPanel;
class TrayIcon;
class WidgetBounds;

class MonitorWindow : public QMainWindow, public monitor::IPollView {
    Q_OBJECT
public:
    // Construction and creation (FormCreate): the data folder, the settings
    // store, the connection parameters, the skins, then the poll thread.
    explicit MonitorWindow(QWidget* parent = nullptr);
    // Stops the poll thread when the window goes without being closed.
    ~MonitorWindow() override;

    // The Modbus address the poll thread asks, from "SETUP"/"Slave".
    std::uint8_t SlaveAdr = 1;
    // The connection parameters ("Port").
    LinkSettings ConnParams;

    // ---- handlers ----
    void FormCreate();
    void FormShow();
    // The closing sequence: closing flag, "Slave", bounds, skin, settings
    // file, then the poll thread stopped.
    void FormClose();
    void mSetupClick();
    void mDebugClick();
    void mAboutClick();
    void mCloseClick();
    // Ctrl+Shift+D opens the debug window; true when the key was taken.
    bool FormKeyDown(QKeyEvent* key);
    void ButtonStopAlarmClick();
    void ButtonCleanStartClick();
    void ButtonCleanStopClick();
    void ButtonClapOpenClick();
    void ButtonCloseClapClick();
    void ButtonBeepClick();
    // The changed settings as single-register writes, then a re-read. Until
    // a settings block has been read in this connection the fields hold
    // nothing of the controller's, so only the re-read is queued. A field
    // whose text its register cannot hold stops the whole write with an
    // error box; the user's text stays for correcting.
    void ButtonWriteSetupClick();
    // "Отменить изменения": every field of the settings page back to what
    // the controller holds, as last read. Esc in a field does it for that one.
    void ButtonUndoSetupClick();

    // ---- operations ----
    // Queues a write of the low 16 bits of `value` to holding register `reg`;
    // dropped while there is no poll thread.
    virtual void QueueWrite(std::uint16_t reg, std::uint32_t value);
    // Queues a re-read of the settings block; dropped without a thread.
    virtual void QueueReadSetup();
    void StartThread();
    void StopThread();
    // Every displayed value back to its empty form; commands disabled.
    void ClearState();

    // ---- reports of the poll thread (synchronised calls) ----
    void ShowStatus(int status) override;
    void ShowStatusNote(int status, const std::string& note) override;
    void ShowState(const std::uint16_t (&regs)[modbus::kStateRegCount]) override;
    void ShowSetup(const std::uint16_t (&regs)[modbus::kSetupRegCount]) override;
    void DeviceLost() override;
    void ShowWriteResult(bool ok, const Task& task) override;
    void AddDebugText(const std::string& text) override;

    // ---- what the window holds, for its owner and its tests ----
    const monitor::PollThread* Thread() const { return thread_.get(); }
    bool Closing() const { return closing_; }
    SkinManager& Skins() { return *skins_; }
    // The picture of Image1: 0 red, 1 yellow, 2 green ball.
    int StateImage() const { return stateImage_; }
    QString StatusPanelText(int panel) const;
    // True once a settings block has been shown in the current connection.
    bool SetupKnown() const { return setupKnown_; }

    // ---- the alarm (main_brenvolt_alarm_form.cpp) ----
    // The banner, the ball, the sensor lines and the tray for one state
    // block's alarm; an empty summary puts them back to normal.
    void ShowAlarm(const monitor::AlarmSummary& alarm);
    const monitor::AlarmSummary& Alarm() const { return alarm_; }
    AlarmBannerPanel* AlarmBanner() const { return banner_; }
    TrayIcon* Tray() const { return tray_; }
    DesktopNotifier* Notifier() const { return notifier_; }
    // How long the controller must stay silent before the desktop is told.
    void SetLostNoticeDelay(std::uint32_t ms) { lostNoticeMs_ = ms; }
    // "SETUP"/"KeepInTray" as last read.
    bool KeepInTray() const { return keepInTray_; }

    // ---- the event journal (main_brenvolt_journal_form.cpp) ----
    // The journal of the data folder; none when it cannot be had.
    journal::JournalRecorder* Journal() const { return journal_.get(); }
    EventJournalPage* JournalPage() const { return journalPage_; }

protected:
    // Taskbar urgency when an alarm starts, also while minimised.
    virtual void AskAttention();
    // Whether the desktop has a notification area to stay in.
    virtual bool TrayAvailable() const;

    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The controls (in main_brenvolt_layout_form.cpp).
    void BuildControls();
    QWidget* BuildTopPanel();
    QWidget* BuildStatePage();
    QWidget* BuildSetupPage();
    QWidget* BuildControlPage();
    void BuildMenu();
    void BuildStatusBar();
    void AttachHints();
    // The window's own touches on top of the skin, while a skin is on.
    void ApplyWindowStyle();

    void SetStateImage(int index);
    // The alarm's parts, made once by the constructor.
    void BuildAlarmSignals();
    // The ball of the status, or of the alarm while there is one.
    void ShowBall();
    void UpdateTray();
    void TellNotices(const monitor::NoticeEvent& event);
    void OpenFromTray();
    // The journal, opened by FormCreate; its notices go to the debug window.
    void OpenJournal();
    void JournalNotice(const std::string& text);
    void QuitFromTray();
    // A tray that came or went; a window hidden in a vanished one comes back.
    void TrayAvailabilityChanged(bool available);
    // During a leak: whether the user really wants monitoring to end.
    bool ConfirmEnd();
    // The close box with "KeepInTray" on hides the window instead; true then.
    bool HideToTray();
    void SetStatusText(const QString& text, int status);
    // Queues the button's write and shows in status panel 2 that it went.
    void RunCommand(const char* button);
    // The error box for the writes that failed since it was last shown; one
    // box at a time, shown outside the thread's report so the polls go on.
    void ShowPendingFailures();
    // The settings page: what it holds now, and fields set from `f`.
    monitor::SetupFields EnteredFields() const;
    void ShowFields(const monitor::SetupFields& f, const monitor::SetupFieldSet& which);
    void UpdateUndoButton();
    // Esc in a settings field: the field back to the controller's value.
    bool UndoFieldKey(QKeyEvent* key);
    // The controller took a new address: the program polls it from now on.
    void FollowAddress(std::uint8_t address);
    // The polled address in the status bar.
    void ShowSlave();
    // A field whose text cannot be written: the box, then the field focused.
    void RefuseField(QLineEdit* field, const QString& caption, bool seconds);
    QChar DecimalSeparator() const;

    std::unique_ptr<SkinManager> skins_;
    WidgetBounds* bounds_ = nullptr;  // a child object of this window
    BalloonHint* hints_ = nullptr;   // a child object of this window
    std::unique_ptr<monitor::PollThread> thread_;
    std::string localNetInterface_ = "0.0.0.0";
    std::array<std::uint16_t, modbus::kSetupRegCount> setupRegs_{};
    bool setupKnown_ = false;
    // What the window last put into the settings fields: a field that
    // differs holds an edit of the user's. Its address is the up-down
    // control's position, so a register value outside 1..247, shown clamped,
    // does not turn into a write of its own.
    monitor::SetupFields shownFields_;
    bool closing_ = false;
    bool fontsKept_ = false;
    std::vector<std::string> pendingFailures_;  // what failed, not yet shown
    bool failureBoxUp_ = false;
    int stateImage_ = -1;
    int statusBall_ = -1;  // the ball of the last status, under any alarm
    int status_ = 0;
    monitor::AlarmSummary alarm_;
    monitor::NoticeWatch noticeWatch_;
    std::uint32_t lostNoticeMs_ = monitor::kLostNoticeMs;
    bool keepInTray_ = false;
    bool quitting_ = false;  // a real exit: the window closes even with "KeepInTray"
    bool hiddenInTray_ = false;
    AlarmBannerPanel* banner_ = nullptr;       // in the top panel
    TrayIcon* tray_ = nullptr;            // a child object of this window
    DesktopNotifier* notifier_ = nullptr;  // a child object of this window
    QTimer* noticeClock_ = nullptr;        // a child object of this window
    std::unique_ptr<journal::JournalRecorder> journal_;
    EventJournalPage* journalPage_ = nullptr;  // the fourth page
    QStringList journalNotices_;           // kept until a debug window shows them

    // Controls, owned by the window.
    QLabel* Image1 = nullptr;
    QLabel* LabelState = nullptr;
    QLabel* LabelSerNum = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheetState = nullptr;
    QWidget* TabSheetSetup = nullptr;
    QWidget* TabSheetCtrl = nullptr;
    std::array<QLabel*, 4> LabelSens{};
    std::array<QLabel*, 2> LabelV{};
    std::array<IndicatorLamp*, 6> Shapes{};  // in the order of monitor::kIndicators
    QLabel* LabelAlarmSec = nullptr;
    QLabel* LabelCleaning = nullptr;
    QLabel* LabelVer = nullptr;
    QLabel* LabelCS = nullptr;
    QLabel* LabelOpenSec1 = nullptr;
    QLabel* LabelCloseSec1 = nullptr;
    QLabel* LabelOver1 = nullptr;
    QLabel* LabelOpenSec2 = nullptr;
    QLabel* LabelCloseSec2 = nullptr;
    QLabel* LabelOver2 = nullptr;
    QSpinBox* UpDownModbusAdr = nullptr;
    QLineEdit* EditModbusAdr = nullptr;
    QLineEdit* EditMotorTime = nullptr;
    QLineEdit* EditAlarmTime = nullptr;
    QLineEdit* EditSensorTime = nullptr;
    QLineEdit* EditCleanTime = nullptr;
    QGroupBox* RadioGroupConfig0 = nullptr;
    QButtonGroup* config0Items_ = nullptr;
    QPushButton* ButtonWriteSetup = nullptr;
    QPushButton* ButtonUndoSetup = nullptr;
    QLabel* slavePanel_ = nullptr;  // the polled address, beside panel 0
    std::array<StatusPanel*, 3> statusPanels_{};  // StatusBar1's panels 0..2
    QAction* mSetup = nullptr;
    QAction* mDebug = nullptr;
    QAction* mClose = nullptr;
    QAction* mAbout = nullptr;
};
