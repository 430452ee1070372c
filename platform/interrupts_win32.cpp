// Console control events as interrupts, on Windows. The system runs the
// handler on a thread of its own, which is what the contract asks.
#include "platform/interrupts.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

std::mutex g_mutex;
std::function<void()> g_onInterrupt;
bool g_hangUp = false;
int g_exitStatus = -1;  // >= 0: end at once with this status

BOOL WINAPI OnControl(DWORD event) {
    const bool hangUp = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !hangUp) return FALSE;
    std::function<void()> handler;
    int exitStatus;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (hangUp && !g_hangUp && g_exitStatus < 0) return FALSE;
        handler = g_onInterrupt;
        exitStatus = g_exitStatus;
    }
    if (exitStatus >= 0) ExitProcess(static_cast<UINT>(exitStatus));
    if (!handler) return FALSE;
    handler();
    // The system ends the process once a close handler returns: give the
    // program the time the system allows to end in order.
    if (hangUp) Sleep(INFINITE);
    return TRUE;
}

bool Install(int& error) {
    static const bool installed = SetConsoleCtrlHandler(OnControl, TRUE) != 0;
    error = installed ? 0 : EINVAL;
    return installed;
}

}  // namespace

bool CatchInterrupts(std::function<void()> onInterrupt, bool hangUp, int& error) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_onInterrupt = std::move(onInterrupt);
        g_hangUp = hangUp;
    }
    return Install(error);
}

void ExitOnInterrupt(int status) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_exitStatus = status;
    }
    int error = 0;
    Install(error);
}

// Writes to a closed pipe already fail with an error on Windows.
void IgnoreBrokenPipe() {}

void ExitNow(int status) { _exit(status); }

void WaitForever() {
    for (;;) Sleep(INFINITE);
}

}  // namespace platform
