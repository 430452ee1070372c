/*
 * Runs the connection life cycle of a worker thread. Execute builds a DeviceLink from connParams
 * and may attach a traffic log. It opens the link through OpenLink, which makes each attempt with
 * TryOpen and waits between attempts with CountDown, then hands over to the subclass's Work. When
 * Work returns without termination, Execute reports the loss and loops to build a fresh link.
 * SetStatus and PostText reach the window through Synchronize, and Finish closes the link and
 * marks the status kFinished.
 */
#include "transport/link_thread.h"

#include <algorithm>
#include <cerrno>

#include "platform/tick.h"

#include "settings/data_dir.h"

namespace transport {

const char* StatusText(LinkStatus status) {
    switch (status) {
        case LinkStatus::kNotUsed: return "Не используется ...";
        case LinkStatus::kOpening: return "Открытие порта ...";
        case LinkStatus::kOpenError: return "Ошибка открытия порта !";
        case LinkStatus::kPortOpen: return "Порт открыт. Устройство не подключено ...";
        case LinkStatus::kConnected: return "Устройство подключено ...";
        default: return "";
    }
}

LinkThread::LinkThread(const LinkSettings& params, std::string logName, DeviceLink::ReplyCheck replyCheck,
                         platform::ISyncDispatcher* dispatcher)
    : platform::Thread(dispatcher), connParams(params), logDir(settings::DataDir), logFileName(std::move(logName)),
      check_(replyCheck) {}

LinkThread::~LinkThread() { TerminateAndWait(); }

void LinkThread::SetStatus(LinkStatus n, const std::string& note) {
    // The change is noted before the store, so the synchronised call can still tell a new status
    // from a new note.
    const bool changed = status_.load() != n;
    if (!changed && note == statusNote_) return;
    status_.store(n);
    statusNote_ = note;
    // A new status calls ShowStatus, and its note follows only if non-empty. An unchanged status
    // means only the note changed, so ShowStatusNote runs even with an empty note, which clears
    // it.
    Synchronize([this, n, changed, &note] {
        if (changed) ShowStatus(n);
        if (!changed || !note.empty()) ShowStatusNote(n, note);
    });
}

void LinkThread::PostText(const std::string& text) {
    Synchronize([this, &text] {
        if (traffic_) traffic_->WriteText(text);
        ShowDebugText(text);
    });
}

std::unique_ptr<DeviceLink> LinkThread::CreateLink() const {
    switch (connParams.type) {
        case LinkSettings::kCom:
            // Zero or negative port numbers are raised to 1.
            return std::make_unique<DeviceLink>(std::max(connParams.comPort, 1), check_);
        case LinkSettings::kTcp: {
            // DeviceLink trims the address and takes port 0 as 4001; an address of
            // blanks gives no link at all.
            auto link = std::make_unique<DeviceLink>(connParams.tcpAddress, connParams.tcpPort, check_);
            // An empty tcp member means the address gave no link, so no link is returned.
            if (!link->tcp) return nullptr;
            link->localInterface = localInterface;
            return link;
        }
        default:
            return nullptr;
    }
}

int LinkThread::TryOpen() {
    if (!link_->Open()) {
        const int err = link_->LastError();
        // A failed Open with no error code becomes EINVAL, so 0 always means the link opened.
        return err != 0 ? err : EINVAL;
    }
    if (link_->tcp) {
        // Wait for the connect; a refusal ends the wait at once.
        const std::uint32_t start = platform::TickCount();
        // Polls every 10 ms for up to kConnectWaitMs (3000 ms), or until termination or a reported
        // failure.
        while (!Terminated() && !link_->IsOpen() && !link_->ConnectFailed() &&
               platform::TicksSince(start) < kConnectWaitMs)
            Pause(10);
        if (link_->IsOpen()) return 0;
        // Neither open nor failed means the wait ran out.
        if (!link_->ConnectFailed()) return ETIMEDOUT;
        const int err = link_->LastError();
        return err != 0 ? err : ECONNREFUSED;
    }
    return link_->IsOpen() ? 0 : EIO;
}

bool LinkThread::CountDown(const std::string& reason, std::uint32_t start, std::uint32_t pauseMs) {
    for (;;) {
        const std::uint32_t elapsed = platform::TicksSince(start);
        if (elapsed >= pauseMs) return !Terminated();
        const std::uint32_t left = pauseMs - elapsed;
        // Rounds up to whole seconds. With 2500 ms left this shows 3, then pauses 2500 - 2000 =
        // 500 ms, so the next pass shows 2.
        const std::uint32_t seconds = (left + 999) / 1000;
        SetStatus(LinkStatus::kOpenError, reason + ", повтор через " + std::to_string(seconds) + " с");
        // A true return from Pause is taken as a request to end.
        if (Pause(left - (seconds - 1) * 1000)) return false;
    }
}

bool LinkThread::OpenLink(bool reopening) {
    const bool tcp = link_->tcp != nullptr;
    std::string posted;  // each reason goes to the debug window once, not at every attempt
    while (!Terminated()) {
        // `start` is taken before the attempt, so the cycle includes its time. A TCP attempt that
        // waits 3000 ms leaves only 500 ms of the 3500 ms cycle.
        const std::uint32_t start = platform::TickCount();
        const int err = TryOpen();
        if (err == 0) return true;
        // A stop during TryOpen is not shown as an open failure.
        if (Terminated()) break;
        const std::string reason = link_->FailureText(err);
        if (reason != posted) {
            PostText(std::string(StatusText(LinkStatus::kOpenError)) + " " + reason);
            posted = reason;
        }
        SetStatus(LinkStatus::kOpenError, reason);
        // Only a first COM open without keepTrying lands here; it idles until termination.
        if (!tcp && !reopening && !keepTrying) {
            // A port that does not open waits for new settings (the window
            // replaces the thread). A lost one is looked for again, and a
            // gateway is tried again, so a device that comes back is found.
            while (!Pause(1000)) {
            }
            break;
        }
        if (!CountDown(reason, start, tcp ? kConnectCycleMs : kReopenPauseMs)) break;
        // Replaces the last "retry in N s" note while the next attempt runs.
        if (tcp) SetStatus(LinkStatus::kOpenError, reason + ", повтор ...");
    }
    return false;
}

void LinkThread::Finish() {
    if (link_) {
        link_->SetLines(false);
        link_->Close();
    }
    // Stored directly instead of through SetStatus, so kFinished never reaches the window.
    status_.store(LinkStatus::kFinished);
}

void LinkThread::Execute() {
    for (bool reopening = false;; reopening = true) {
        StartConnection();
        // The previous link and log are released before new ones are built; on the first pass both
        // are already empty.
        link_.reset();
        traffic_.reset();
        // Only on the first pass, so a reopen keeps showing the error or open status.
        if (!reopening) SetStatus(LinkStatus::kNotUsed);

        link_ = CreateLink();
        if (!link_) {
            // With no link configured, the thread idles until it is terminated.
            while (!Pause(1000)) {
            }
            status_.store(LinkStatus::kFinished);
            return;
        }
        // Clamped to the same 10..5000 ms range that --timeout accepts, and written back into the
        // thread's copy.
        connParams.timeout = std::clamp<std::uint32_t>(connParams.timeout, 10, 5000);
        link_->timeout = static_cast<std::int32_t>(connParams.timeout);
        if (connParams.debug) {
            traffic_ = std::make_unique<TrafficLog>(logDir + logFileName);
            traffic_->Open();
            link_->log = traffic_.get();
        }
        link_->Close();
        SetStatus(LinkStatus::kOpening);

        // Finish returns void, so `return Finish();` ends Execute after closing.
        if (!OpenLink(reopening) || Terminated()) return Finish();
        SetStatus(LinkStatus::kPortOpen);
        Work();
        if (Terminated()) return Finish();
        // The transport is gone: say so, then start over with a fresh link.
        // A gateway that closed in order leaves no error code behind.
        const int err = link_->LastError();
        // ENOTCONN stands in for a close that left no code, so the message still names a reason.
        PostText("Связь потеряна: " + link_->FailureText(err != 0 ? err : ENOTCONN));
        link_->Close();
    }
}

}  // namespace transport
