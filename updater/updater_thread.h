// The updater's worker thread: on top of the shared connection part it checks
// twice a second that a boot loader answers and reads the installed firmware's
// device record, and between those polls carries out the window's requests:
// write an update, read the application checksum, start the application,
// restart a running controller into its boot loader.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "transport/link_thread.h"
#include "protocol/boot_frames.h"
#include "protocol/device_record.h"

namespace updater {

// What the thread knows of the application in the controller's flash.
enum class ApplicationState {
    kUnknown,     // nothing learnt since the boot loader came up
    kIntact,      // its checksum read 0
    kIncomplete,  // an update broke off, or its checksum is not 0: the record
                  // the boot loader reports may belong to a half-written image
    kRunning,     // started; the boot loader has handed over to it
};

// What the window shows. Every call runs on the main thread while the
// updater thread waits; the window copies what it keeps.
class IUpdaterView {
public:
    virtual ~IUpdaterView() = default;
    virtual void ShowStatus(transport::LinkStatus status) = 0;
    // Follows the status text: the device and why it did not open, when the
    // next attempt is; empty clears it (see LinkThread::ShowStatusNote).
    virtual void ShowStatusNote(transport::LinkStatus /*status*/, const std::string& /*note*/) {}
    virtual void ShowInfo(bool ok, const protocol::DeviceRecord& info) = 0;
    virtual void DeviceLost() = 0;
    virtual void StartProgress(const std::string& text, int maximum) = 0;
    virtual void SetProgress(int position) = 0;  // -1 ends the display
    // The outcome of a request: `ok` false for a failure (a refused or
    // unanswered command, firmware missing or damaged), so it is shown as one.
    virtual void ShowResult(const std::string& text, bool ok) = 0;
    virtual void AddDebugText(const std::string& text) = 0;
    // After each restart request: whether the controller echoed the command.
    // The window shows nothing for it (a failure reaches it as a debug text);
    // a client without a debug window learns the outcome here.
    virtual void ShowRestartResult(bool /*ok*/) {}
    // Before each restart's result: the controller the restart went to as
    // far as its application told (the boot loader names neither), 0 for
    // what is not known. Both 0 when nothing answered at the address.
    virtual void ShowController(std::uint8_t /*address*/, std::uint32_t /*serial*/) {}
    // Whenever what the thread knows of the application changes.
    virtual void ShowApplication(ApplicationState /*state*/) {}
};

class UpdaterThread : public transport::LinkThread {
public:
    static constexpr std::uint32_t kCycleMs = 500;
    static constexpr int kMaxFailures = 5;
    static constexpr std::uint32_t kImageCapacity = 32768;
    static constexpr std::uint32_t kMinQueuedImage = 1024;
    static constexpr std::uint32_t kApplicationSize = 27648;
    static constexpr std::uint32_t kBlockSize = protocol::kMaxBlock;

    UpdaterThread(IUpdaterView* view, const transport::LinkSettings& params, platform::ISyncDispatcher* dispatcher = nullptr);
    ~UpdaterThread() override;

    // Hands over an image already scrambled for the boot loader. Refused
    // while an update is pending and for fewer than 1024 or more than 32768
    // bytes.
    bool QueueUpdate(const std::uint8_t* bytes, std::uint32_t n);
    void RequestSum();
    void RequestStart();
    void RequestRestart(std::uint8_t modbusAdr);
    // Ends an update after the block being written, so that it never stops
    // half-way through a block; the update then fails as after a refused
    // block. The window has no use for it; a command-line client stops this
    // way when its user interrupts it. Queuing an update clears it.
    void CancelUpdate();
    bool UpdatePending() const { return updateRequest_.load(std::memory_order_acquire); }

    // Boot-loader and Modbus commands; each sets OpResult and, failing, posts
    // its text (all but Ping).
    bool Ping();
    bool Identify();
    bool WriteBlock(std::uint32_t address, const std::uint8_t* data, std::uint32_t n);
    bool ReadAppSum();
    bool StartApp();
    bool SendRestart();
    // The application's serial number at the restart address, asked for
    // just before the restart; 0 when it did not answer. Fails quietly: the
    // restart goes on as without it.
    std::uint32_t ReadSerial();
    bool RunUpdate();

    // How many times the checksum is asked for after an update before it
    // is given up: one lost reply does not leave the update unchecked.
    static constexpr int kVerifyAttempts = 3;

    bool opResult = false;
    protocol::DeviceRecord info{};
    std::int32_t appSum = -1;
    ApplicationState application = ApplicationState::kUnknown;

protected:
    void StartConnection() override;
    void Work() override;
    void ShowStatus(transport::LinkStatus status) override;
    void ShowStatusNote(transport::LinkStatus status, const std::string& note) override;
    void ShowDebugText(const std::string& text) override;

private:
    // One exchange on the link; false when there is none.
    bool Exchange(const std::uint8_t* request, std::uint16_t requestLength, std::uint8_t* reply,
                  std::uint16_t replyLength);
    void Fail(const std::string& text);
    void Report(const std::string& text, bool ok);
    void ServeRequests();
    // The result text of the update just run: its first line, then why it
    // failed or how it was checked; `verified` when written and checked.
    std::string UpdateOutcome(bool written, bool& verified);
    // After the blocks are written: the checksum, asked for up to
    // kVerifyAttempts times; true when it was read (into AppSum).
    bool ReadAppSumAfterUpdate(int attempts);
    void SetApplication(ApplicationState state);
    // Reads the checksum (twice at most) and shows what it says of the
    // application; false when it could not be read.
    bool CheckApplication();
    void ShowApplicationSum();
    // Why the application did not start, for the result's second line.
    std::string StartFault();

    IUpdaterView* const view_;
    std::string text_;
    int progress_ = 0;
    std::uint8_t image_[kImageCapacity] = {};
    std::uint32_t imageLength_ = 0;
    // Why the last update failed, for its result text; empty when it did not.
    std::string updateFault_;
    bool updateStarted_ = false;  // the last update got as far as its first block
    // Why the last WriteBlock failed.
    std::string blockFault_;
    std::atomic<bool> updateRequest_{false};
    std::atomic<bool> cancelRequest_{false};
    std::atomic<bool> sumRequest_{false};
    std::atomic<bool> startRequest_{false};
    std::atomic<bool> restartRequest_{false};
    std::atomic<std::uint8_t> restartAdr_{0};
};

}  // namespace updater
