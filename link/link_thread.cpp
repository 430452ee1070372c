/*
 * Runs one serial or TCP link on its own thread. Execute builds the link from the connection
 * settings and opens it through OpenLink, which keeps retrying. It then hands control to Work, and
 * when the transport is lost it starts over in reopening mode. The status lives in an atomic, and
 * each change is shown on the dispatcher's thread through Synchronize. Traffic text goes the same
 * way, and also to a log file while debugging is on. Finish closes the link and marks the thread
 * finished.
 */
#include "link/link_thread.h"

#include <algorithm>

#include "settings/data_dir.h"

// Any status not listed, TS_FINISHED among them, has no text and gives an empty string.
const char* StatusText(int status) {
    switch (status) {
        case TS_NOT_USED: return "Не используется ...";
        case TS_OPENING: return "Открытие порта ...";
        case TS_OPEN_ERROR: return "Ошибка открытия порта !";
        case TS_PORT_OPEN: return "Порт открыт. Устройство не подключёно ...";
        case TS_CONNECTED: return "Устройство подключено ...";
        default: return "";
    }
}

TLinkThread::TLinkThread(const SerialPort& params, std::string logName, COMTCP::ReplyCheck replyCheck,
                         platform::ISyncDispatcher* dispatcher)
    : platform::TThread(dispatcher), ConnParams(params), LogDir(DataDir), LogFileName(std::move(logName)),
      check(replyCheck) {}

TLinkThread::~TLinkThread() { TerminateAndWait(); }

// Repeated sets of the same value are skipped, so an open that keeps failing shows its error once
// rather than on every retry.
void TLinkThread::SetStatus(int n) {
    if (Status.load() == n) return;
    Status.store(n);
    Synchronize([this, n] { ShowStatus(n); });
}

// The log write and the debug line both run on the dispatcher's thread; the log exists only when
// ConnParams.debug was set.
void TLinkThread::PostText(const std::string& text) {
    Synchronize([this, &text] {
        if (TrafficLog) TrafficLog->WriteText(text);
        ShowDebugText(text);
    });
}

std::unique_ptr<COMTCP> TLinkThread::CreateLink() const {
    switch (ConnParams.type) {
        case SerialPort::kCom:
            // A port number of 0 or below opens port 1.
            return std::make_unique<COMTCP>(std::max(ConnParams.comPort, 1), check);
        case SerialPort::kTcp: {
            // COMTCP trims the address and takes port 0 as 4001; an address of
            // blanks gives no link at all.
            auto link = std::make_unique<COMTCP>(ConnParams.tcpAddress, ConnParams.tcpPort, check);
            if (!link->tcp) return nullptr;
            link->localInterface = LocalInterface;
            return link;
        }
        default:
            return nullptr;
    }
}

// Loops until the link is open and returns true; it returns false only when the thread is
// terminated.
bool TLinkThread::OpenLink(bool reopening) {
    const bool tcp = Link->tcp != nullptr;
    while (!Terminated()) {
        Pause(1);
        if (Status.load() == TS_OPEN_ERROR) {
            // A failed open waits for new settings. After a lost link it is
            // tried again, so a device that comes back is found by itself.
            if (Pause(reopening ? kReopenPauseMs : 1000) || !reopening) continue;
        }
        if (!Link->Open()) {
            SetStatus(TS_OPEN_ERROR);
            continue;
        }
        if (tcp) {
            // A TCP connection may finish after Open returns, so it is polled every 10 ms for up
            // to 300 tries, about 3 s.
            for (int i = 0; i < 300 && !Terminated(); ++i) {
                Pause(10);
                if (Link->IsOpen()) break;
            }
        }
        // An open that never completed shows TS_OPENING, waits 500 ms and tries again.
        if (Link->IsOpen()) return true;
        SetStatus(TS_OPENING);
        Pause(500);
    }
    return false;
}

void TLinkThread::Finish() {
    if (Link) {
        // The lines are dropped before the close. The finished status is stored without
        // ShowStatus.
        Link->SetLines(false);
        Link->Close();
    }
    Status.store(TS_FINISHED);
}

void TLinkThread::Execute() {
    // Only the first pass shows TS_NOT_USED and opens without the reopen pause; every later pass
    // follows a lost transport.
    for (bool reopening = false;; reopening = true) {
        StartConnection();
        Link.reset();
        TrafficLog.reset();
        if (!reopening) SetStatus(TS_NOT_USED);

        Link = CreateLink();
        if (!Link) {
            // With no link (unknown type or a blank TCP address) the thread idles until Pause
            // returns true, then ends without Finish.
            while (!Pause(1000)) {
            }
            Status.store(TS_FINISHED);
            return;
        }
        // For example, a timeout of 0 becomes 10 ms and one of 20000 becomes 5000 ms; the clamped
        // value is kept in ConnParams for the next pass.
        ConnParams.timeout = std::clamp<std::uint32_t>(ConnParams.timeout, 10, 5000);
        Link->timeout = static_cast<std::int32_t>(ConnParams.timeout);
        if (ConnParams.debug) {
            TrafficLog = std::make_unique<SERIAL_LOG>(LogDir + LogFileName);
            TrafficLog->Open();
            Link->log = TrafficLog.get();
        }
        // The open always starts from a closed link.
        Link->Close();
        SetStatus(TS_OPENING);

        if (!OpenLink(reopening) || Terminated()) return Finish();
        SetStatus(TS_PORT_OPEN);
        Work();
        if (Terminated()) return Finish();
        // The transport is gone: start over with a fresh link.
        Link->Close();
    }
}
