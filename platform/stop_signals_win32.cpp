// Stop requests on Windows: the console's Ctrl-C, Ctrl-Break and close, and
// the end of the session, caught by a console control handler that sets an
// event. There is no descriptor a window's event loop could watch, so
// InstallStopSignals answers -1 there; a window program ends through the
// messages the system sends its windows instead, which the toolkit turns
// into the normal close.
#include "platform/stop_signals.h"

#include <windows.h>

#include <atomic>

namespace platform {

namespace {

// The numbers the POSIX side reports, for the same requests.
constexpr int kInterrupt = 2;   // Ctrl-C, Ctrl-Break
constexpr int kHangUp = 1;      // console closed
constexpr int kTerminate = 15;  // logoff, shutdown

HANDLE g_event = nullptr;
std::atomic<int> g_last{0};
std::atomic<bool> g_restored{false};

BOOL WINAPI OnControl(DWORD event) {
    int sig = 0;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: sig = kInterrupt; break;
    case CTRL_CLOSE_EVENT: sig = kHangUp; break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: sig = kTerminate; break;
    default: return FALSE;
    }
    if (g_restored.load()) return FALSE;  // the default action: the process ends
    g_last.store(sig);
    if (g_event) SetEvent(g_event);
    return TRUE;
}

}  // namespace

int InstallStopSignals() {
    if (g_event) return -1;
    g_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_event) return -1;
    g_restored.store(false);
    if (!SetConsoleCtrlHandler(OnControl, TRUE)) {
        CloseHandle(g_event);
        g_event = nullptr;
    }
    return -1;
}

void RestoreStopSignals() { g_restored.store(true); }

void UninstallStopSignals() {
    RestoreStopSignals();
    if (!g_event) return;
    SetConsoleCtrlHandler(OnControl, FALSE);
    CloseHandle(g_event);
    g_event = nullptr;
}

int TakeStopSignal() {
    if (!g_event) return 0;
    ResetEvent(g_event);
    return g_last.exchange(0);
}

int WaitStopSignal(std::uint32_t ms) {
    if (!g_event) return 0;
    if (WaitForSingleObject(g_event, ms) != WAIT_OBJECT_0) return 0;
    return TakeStopSignal();
}

}  // namespace platform
