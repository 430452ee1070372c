// The monitor's main window: the connection status, the controller's state
// and settings as the poll thread reports them, and the user's commands and
// settings changes queued as writes on that thread. It never touches the
// link itself. Its pages and the alarm's presentation are classes of their own.
#pragma once
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/alarm_summary.h"
#include "monitor/alarm_notices.h"
#include "monitor/poll_thread.h"
#include "protocol/register_map.h"
#include "transport/link_settings.h"

namespace shell { class DesktopNotifier; }
namespace shell { class SkinManager; }
namespace shell { class StatusPanel; }
namespace shell { class WorkerWindowLifecycle; }

class QKeyEvent;
class QLabel;
class QTabWidget;
class QWidget;

namespace journal {
class JournalRecorder;
}

namespace monitor {

class AlarmBannerPanel;
class AlarmPresenter;
class BalloonHint;
class ControlPage;
class EventJournalPage;
class LinePage;
class SettingsPage;
class StatePage;
class TrayIcon;

class MonitorWindow : public QMainWindow, public monitor::IPollView {
    Q_OBJECT
public:
    // Construction and creation (FormCreate): the data folder, the settings
    // store, the connection parameters, the skins, then the poll thread.
    explicit MonitorWindow(QWidget* parent = nullptr);
    // Stops the poll thread when the window goes without being closed.
    ~MonitorWindow() override;

    // The Modbus address the poll thread asks, from "SETUP"/"Slave".
    std::uint8_t slaveAdr = 1;
    // The controllers of the line, polled in one cycle ("SETUP"/"Slaves"),
    // SlaveAdr among them.
    std::vector<std::uint8_t> line;
    // The connection parameters ("Port").
    transport::LinkSettings connParams;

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
    void ShowStatus(transport::LinkStatus status) override;
    void ShowStatusNote(transport::LinkStatus status, const std::string& note) override;
    void ShowState(const std::uint16_t (&regs)[protocol::kStateRegCount]) override;
    void ShowSetup(const std::uint16_t (&regs)[protocol::kSetupRegCount]) override;
    void DeviceLost() override;
    void ShowWriteResult(bool ok, const device::Task& task) override;
    void AddDebugText(const std::string& text) override;
    void ShowLineUnit(const monitor::LineUnitReport& unit) override;
    void ShowScanProgress(int address) override;
    void ShowScanEnd(bool cancelled, const std::vector<device::ScanFound>& found) override;

    // ---- the line (monitor_window_line.cpp) ----
    // A double click on the line page: `address` becomes the controller the
    // other pages show, saved as "Slave"; the poll of the line goes on.
    void ShowLineAddress(std::uint8_t address);
    void ScanLineClick();
    void CancelScanClick();
    LinePage* LinePageWidget() const { return linePage_; }
    // The addresses the scan asks (all of 1..247 unless a test says less).
    void SetScanRange(int first, int last) {
        scanFirst_ = first;
        scanLast_ = last;
    }

    // ---- what the window holds, for its owner and its tests ----
    const monitor::PollThread* Thread() const { return Poll(); }
    bool Closing() const;
    shell::SkinManager& Skins() { return *skins_; }
    // The picture of Image1: 0 red, 1 yellow, 2 green ball.
    int StateImage() const;
    QString StatusPanelText(int panel) const;
    // True once a settings block has been shown in the current connection.
    bool SetupKnown() const;

    // ---- the alarm ----
    // The banner, the ball, the sensor lines and the tray for one state
    // block's alarm; an empty summary puts them back to normal.
    void ShowAlarm(const device::AlarmSummary& alarm);
    const device::AlarmSummary& Alarm() const;
    AlarmBannerPanel* AlarmBanner() const { return banner_; }
    TrayIcon* Tray() const;
    shell::DesktopNotifier* Notifier() const;
    // How long the controller must stay silent before the desktop is told.
    void SetLostNoticeDelay(std::uint32_t ms);
    // "SETUP"/"KeepInTray" as last read.
    bool KeepInTray() const { return keepInTray_; }

    // ---- the event journal ----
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
    monitor::PollThread* Poll() const;

    // The controls (in monitor_window_layout.cpp).
    void BuildControls();
    QWidget* BuildTopPanel();
    void BuildMenu();
    void BuildStatusBar();
    // The window's own touches on top of the skin, while a skin is on.
    void ApplyWindowStyle();

    // The alarm's parts, made once by the constructor.
    void BuildAlarmSignals();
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
    void SetStatusText(const QString& text, transport::LinkStatus status);
    // Queues the button's write and shows in status panel 2 that it went.
    void RunCommand(const char* button);
    // The error box for the writes that failed since it was last shown; one
    // box at a time, shown outside the thread's report so the polls go on.
    void ShowPendingFailures();
    // The controller took a new address: the program polls it from now on.
    void FollowAddress(std::uint8_t address);
    // The polled address in the status bar.
    void ShowSlave();
    // The line's part of the alarm: a line of several controllers shows the
    // alarm of all of them, each named; the shown one's alone otherwise.
    bool LineShown() const { return line.size() > 1; }
    device::AlarmSummary LineAlarmNow() const;
    void RefreshLineAlarm();
    // The name of a controller of the line in texts ("устройство 5 (S/N ...)").
    std::string UnitName(std::uint8_t address) const;
    // A notice event about one controller (the shown one is 0 on a line of one).
    void TellUnitNotices(std::uint8_t address, const monitor::NoticeEvent& event);
    // The journal's event of a notice about a controller other than the shown
    // one (whose events the journal derives from its reads).
    void RecordUnitNotice(std::uint8_t address, const monitor::Notice& notice);

    std::unique_ptr<shell::SkinManager> skins_;
    // Settings, bounds and the poll thread from creation to close.
    std::unique_ptr<shell::WorkerWindowLifecycle> lifecycle_;
    BalloonHint* hints_ = nullptr;        // a child object of this window
    AlarmPresenter* presenter_ = nullptr;  // a child object of this window
    bool fontsKept_ = false;
    std::vector<std::string> pendingFailures_;  // what failed, not yet shown
    bool failureBoxUp_ = false;
    bool keepInTray_ = false;
    bool quitting_ = false;  // a real exit: the window closes even with "KeepInTray"
    bool hiddenInTray_ = false;
    std::unique_ptr<journal::JournalRecorder> journal_;
    QStringList journalNotices_;  // kept until a debug window shows them

    // Controls, owned by the window.
    QLabel* image1_ = nullptr;
    QLabel* labelState_ = nullptr;
    QLabel* labelSerNum_ = nullptr;
    AlarmBannerPanel* banner_ = nullptr;  // in the top panel
    QTabWidget* pageControl1_ = nullptr;
    StatePage* state_ = nullptr;
    SettingsPage* settings_ = nullptr;
    ControlPage* control_ = nullptr;
    EventJournalPage* journalPage_ = nullptr;  // the fifth page
    LinePage* linePage_ = nullptr;             // the first page
    // What the line reported of each controller (the shown one's alarm
    // comes from ShowState).
    struct UnitSeen {
        device::AlarmSummary alarm;
        std::uint32_t serial = 0;
    };
    std::map<std::uint8_t, UnitSeen> units_;
    device::AlarmSummary shownAlarm_;
    int scanFirst_ = monitor::PollThread::kScanFirst;
    int scanLast_ = monitor::PollThread::kScanLast;
    QLabel* slavePanel_ = nullptr;  // the polled address, beside panel 0
    std::array<shell::StatusPanel*, 3> statusPanels_{};  // StatusBar1's panels 0..2
};

}  // namespace monitor
