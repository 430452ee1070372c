// The connection part of a worker thread, shared by the monitor and the
// updater: create the link from the thread's copy of the connection
// parameters, open it (waiting for a TCP connection), publish the status, hand
// over to the program's work once the link is open, and close it at the end.
// When the link reports its transport gone (the gateway closed the connection,
// the adapter was unplugged), the thread says so and opens it again by itself.
// An open that fails names the device and the reason beside the status, and
// while the thread tries again the status says when the next attempt is.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "transport/device_link.h"
#include "transport/link_settings.h"
#include "transport/traffic_log.h"
#include "platform/thread.h"

namespace transport {

// Status codes published to the window; the numbers are what the windows
// and the bridge have always been given.
enum class LinkStatus : int {
    kNone = 0,       // nothing published yet
    kNotUsed = 1,    // starting, or no link configured
    kOpening = 2,    // link created, being opened
    kOpenError = 3,  // opening the link failed
    kPortOpen = 4,   // link open, the controller does not answer
    kFinished = 5,   // Execute has ended (never published)
    kConnected = 6,  // the controller answers
};

// The text both windows show for a status; "" for LinkStatus::kFinished,
// which is never published.
const char* StatusText(LinkStatus status);

class LinkThread : public platform::Thread {
public:
    LinkThread(const LinkSettings& params, std::string logFileName, DeviceLink::ReplyCheck check,
                platform::ISyncDispatcher* dispatcher = nullptr);
    ~LinkThread() override;

    // The thread's own copy, set before Start and never changed by the window.
    LinkSettings connParams;
    // Local IPv4 address a TCP link binds ("LocalNetInterface").
    std::string localInterface = "0.0.0.0";
    // Traffic-log folder, with its trailing separator; DataDir by default.
    std::string logDir;
    // Traffic-log file in LogDir; the program's own name by default.
    std::string logFileName;
    // A COM port that does not open at the first attempt is tried again, as
    // a lost one is, instead of waiting for new settings: a service has
    // nobody to give it new ones (an adapter plugged in later is found).
    bool keepTrying = false;

    LinkStatus GetStatus() const { return status_.load(); }

    // How long a thread whose link was lost waits between attempts to open
    // it again while the open fails.
    static constexpr std::uint32_t kReopenPauseMs = 1000;
    // How long a TCP connect may take, and how often one is started while
    // the gateway cannot be reached.
    static constexpr std::uint32_t kConnectWaitMs = 3000;
    static constexpr std::uint32_t kConnectCycleMs = 3500;

protected:
    void Execute() final;

    // A connection starts (also after the link was lost).
    virtual void StartConnection() {}
    // The program's work once the link is open (status 4). Returns when the
    // thread is asked to end, or when the link is no longer open.
    virtual void Work() = 0;
    // Main thread, inside a synchronised call.
    virtual void ShowStatus(transport::LinkStatus status) = 0;
    // What follows the status text: the device and why it did not open, when
    // the next attempt is. Comes right after ShowStatus when there is one,
    // and alone when only the note changes; empty clears it.
    virtual void ShowStatusNote(transport::LinkStatus /*status*/, const std::string& /*note*/) {}
    virtual void ShowDebugText(const std::string& text) = 0;

    // Publishes `n` when it differs from the current status, and `note`
    // when it differs from the one shown.
    void SetStatus(LinkStatus n, const std::string& note = {});
    // Writes `text` to the traffic log and hands it to the debug window, in
    // one synchronised call.
    void PostText(const std::string& text);
    bool LinkOpen() const { return link_ && link_->IsOpen(); }

    std::unique_ptr<DeviceLink> link_;
    std::unique_ptr<TrafficLog> traffic_;  // the traffic log while the debug switch is on
    std::atomic<LinkStatus> status_{LinkStatus::kNone};

private:
    std::unique_ptr<DeviceLink> CreateLink() const;
    // The open loop: true once the link is open, false when asked to end.
    bool OpenLink(bool reopening);
    // One attempt; 0 once the link is open, else the error code.
    int TryOpen();
    // Shows when the next attempt is, second by second, until `start` +
    // `pauseMs`; false when asked to end meanwhile.
    bool CountDown(const std::string& reason, std::uint32_t start, std::uint32_t pauseMs);
    void Finish();

    std::string statusNote_;  // the note shown with the status

    const DeviceLink::ReplyCheck check_;
};

}  // namespace transport
