// The updater's main window: whether a boot loader answers and what firmware
// the controller holds (the device panel), how to bring the controller into
// its boot loader (the connection panel), and the actions (write an update,
// start the application, check the installed firmware, restart the
// controller). The work itself is the updater thread's; the window asks the
// user what the update plan says to ask, and shows what the thread reports.
#pragma once
#include <QMainWindow>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "journal/journal_recorder.h"
#include "transport/link_settings.h"
#include "protocol/device_record.h"
#include "updater/updater_thread.h"

namespace shell { class SkinManager; }
namespace shell { class StatusPanel; }
namespace shell { class WorkerWindowLifecycle; }

class QAction;
class QCloseEvent;
class QFrame;
class QKeyEvent;
class QLabel;

namespace updater {

class ConnectionPanel;
class DevicePanel;
class ProgressPanel;
class StateBall;

class UpdaterWindow final : public QMainWindow, public updater::IUpdaterView {
    Q_OBJECT
public:
    // How the window starts its updater thread; false when the system
    // refuses a thread. Tests stand in for a refusal.
    using ThreadStart = std::function<bool(updater::UpdaterThread&)>;

    // Fixes the data folder and the caption, builds the window and runs
    // FormCreate: the settings store is opened and the updater thread started.
    explicit UpdaterWindow(QWidget* parent = nullptr, ThreadStart startThread = {});
    // Stops the thread if the window was never closed; its reports are
    // dropped from then on.
    ~UpdaterWindow() override;
    UpdaterWindow(const UpdaterWindow&) = delete;
    UpdaterWindow& operator=(const UpdaterWindow&) = delete;

    // The updater thread's reports, run on the window's thread while the
    // thread waits.
    void ShowStatus(transport::LinkStatus status) override;
    void ShowStatusNote(transport::LinkStatus status, const std::string& note) override;
    void ShowInfo(bool ok, const protocol::DeviceRecord& info) override;
    void DeviceLost() override;
    void StartProgress(const std::string& text, int maximum) override;
    void SetProgress(int position) override;
    // The box comes once the report has returned, so the thread goes on
    // polling while it is up: a failure in the error box, a success in the
    // information box.
    void ShowResult(const std::string& text, bool ok) override;
    // PostText: a line of the debug window when that window is open.
    void AddDebugText(const std::string& text) override;
    // The restart command's outcome, under the restart button and in the
    // status bar; it waits for no one, so the boot loader's first moments
    // are not spent behind a message box.
    void ShowRestartResult(bool ok) override;
    void ShowController(std::uint8_t address, std::uint32_t serial) override;
    // A started application and one left incomplete change what the window
    // says in place of the boot loader's state and record.
    void ShowApplication(updater::ApplicationState state) override;

    // User actions.
    void ButtonUpdatePOClick();
    void ButtonStartClick();
    void mCheckSumClick();
    // Also the handler of ButtonRestartBrenvolt.
    void mRestartBrenvoltClick();
    void mSetupClick();
    void mAboutClick();
    void mCloseClick();

    // What the window holds.
    transport::LinkStatus Status() const { return status_; }
    // The record last shown; all zero while none is.
    const protocol::DeviceRecord& DeviceRecord() const { return deviceRecord_; }
    const transport::LinkSettings& Port() const { return connParams_; }
    // The update file chosen last.
    const QString& FileName() const { return fileName_; }
    // The texts of the status bar's three panels, 0 to 2.
    QString StatusPanelText(int panel) const;
    bool Closing() const;
    updater::UpdaterThread* Thread() const;

    // Showing runs FormShow first, so the window comes up at its stored
    // bounds with the skin options of the settings already in force.
    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildMenu();
    void BuildClientArea();
    void BuildStatusBar();

    void FormCreate();
    void FormShow();
    void FormClose();
    void FormResize();
    // Key preview: sees every key pressed in the window first; true when handled.
    bool FormKeyDown(QKeyEvent* key);

    void ResetDeviceDisplay();
    // The state line, the ball and the instructions' header for the status
    // and what is known of the application.
    void ShowStateLine();
    void ClearDeviceLabels();
    // The device panel over a half-written image: no record, the version's
    // place says why.
    void ShowIncompleteRecord();
    // A refused thread leaves the window without one: the status says so,
    // and OK in the settings tries again.
    void StartThread();
    void StopThread();
    // Shows the results not yet shown, one box after the other.
    void ShowPendingResults();
    // Runs the file dialog OpenDialogHex, preset with `preset` when that names
    // a file, else in the folder it showed last; the chosen full path, or
    // empty on cancel.
    QString ChooseUpdateFile(const QString& preset);

    // Members in the order the window keeps them.
    // Settings, bounds and the updater thread from creation to close.
    std::unique_ptr<shell::WorkerWindowLifecycle> lifecycle_;
    // The event journal in the data folder: updates, checksums, starts.
    std::unique_ptr<journal::JournalRecorder> journal_;
    QString fileName_;
    protocol::DeviceRecord deviceRecord_{};
    transport::LinkStatus status_ = transport::LinkStatus::kNone;
    transport::LinkSettings connParams_;

    // Set while the window is being destroyed: every report is dropped.
    bool destroying_ = false;
    // Results reported and not yet shown, and whether a box is up now.
    struct PendingResult {
        QString text;
        bool ok;
    };
    std::deque<PendingResult> pendingResults_;
    int resultsShown_ = 0;
    updater::ApplicationState application_ = updater::ApplicationState::kUnknown;
    std::uint8_t restartAdr_ = 0;  // the address of the last restart asked for
    ThreadStart startThread_;

    shell::SkinManager* skins_ = nullptr;  // sSkinManager1, a child object

    QAction* mSetup_ = nullptr;
    QAction* mClose_ = nullptr;
    QAction* mRestartBrenvolt_ = nullptr;
    QAction* mCheckSum_ = nullptr;
    QAction* mAbout_ = nullptr;

    QWidget* client_ = nullptr;
    QFrame* panelTop_ = nullptr;
    StateBall* image1_ = nullptr;
    QLabel* labelState_ = nullptr;
    DevicePanel* devicePanel_ = nullptr;
    ConnectionPanel* connectionPanel_ = nullptr;
    ProgressPanel* progressPanel_ = nullptr;
    shell::StatusPanel* statusPanels_[3] = {};
    QString dialogFolder_;  // where the file dialog was left
};

}  // namespace updater
