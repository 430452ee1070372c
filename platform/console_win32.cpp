// Standard streams on Windows: a console or a pipe (or a file) behind each.
#include "platform/console.h"

#include <winsock2.h>
#include <windows.h>
#include <io.h>

#include <algorithm>
#include <cerrno>

#include "platform/error_text.h"
#include "platform/tick.h"

namespace platform {

namespace {

HANDLE StreamHandle(int stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(stream)); }

// 1: bytes (or the end) are there; 0: not yet; -1: failed.
int InputReady(HANDLE h, int& error) {
    switch (GetFileType(h)) {
        case FILE_TYPE_PIPE: {
            DWORD available = 0;
            if (PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) return available > 0 ? 1 : 0;
            // A pipe whose writer has gone: reading gives the end.
            if (GetLastError() == ERROR_BROKEN_PIPE) return 1;
            // A pipe that cannot be looked into (Wine gives a Unix pipe or
            // FIFO this type, and fails the peek with "not supported"): only
            // a read can tell, and it waits for a line or the end.
            if (GetLastError() == ERROR_NOT_SUPPORTED || GetLastError() == ERROR_INVALID_FUNCTION) return 1;
            error = ErrnoFromSystemError(GetLastError());
            return -1;
        }
        case FILE_TYPE_CHAR: {
            DWORD mode = 0;
            if (!GetConsoleMode(h, &mode)) return 1;  // a device such as NUL: reads at once
            // A console is signalled while any input event waits; only key
            // presses become bytes, so the others are taken away here.
            for (int events = 0; events < 256; ++events) {
                if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return 0;
                INPUT_RECORD record;
                DWORD n = 0;
                if (!PeekConsoleInputW(h, &record, 1, &n) || n == 0) return 0;
                if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
                    record.Event.KeyEvent.uChar.UnicodeChar != 0)
                    return 1;
                ReadConsoleInputW(h, &record, 1, &n);
            }
            return 0;
        }
        default:
            return 1;  // a file: never blocks
    }
}

}  // namespace

bool IsTerminal(int stream) {
    DWORD mode = 0;
    return GetConsoleMode(StreamHandle(stream), &mode) != 0;
}

InputWait WaitForInput(int stream, WakePipe* wake, int timeoutMs, int& error) {
    error = 0;
    const HANDLE h = stream >= 0 ? StreamHandle(stream) : INVALID_HANDLE_VALUE;
    if (stream >= 0 && h == INVALID_HANDLE_VALUE) {
        error = EBADF;
        return InputWait::Failed;
    }
    // Pipes cannot be waited on beside a socket: look in short slices.
    const std::uint32_t start = TickCount();
    for (;;) {
        if (h != INVALID_HANDLE_VALUE) {
            const int ready = InputReady(h, error);
            if (ready < 0) return InputWait::Failed;
            if (ready > 0) return InputWait::Ready;
        }
        const std::uint32_t spent = TicksSince(start);
        if (timeoutMs >= 0 && spent >= static_cast<std::uint32_t>(timeoutMs)) return InputWait::TimedOut;
        int slice = 10;
        if (timeoutMs >= 0) slice = std::min<int>(slice, timeoutMs - static_cast<int>(spent));
        if (wake && wake->IsOpen()) {
            SocketWait w{wake->WaitHandle()};
            if (!WaitSockets({&w, 1}, slice, error)) return InputWait::Failed;
            if (w.ready) {
                wake->Drain();
                return InputWait::Woken;
            }
        } else {
            SleepMs(static_cast<std::uint32_t>(slice));
        }
    }
}

long ReadInput(int stream, void* buffer, std::size_t size, int& error) {
    const HANDLE h = StreamHandle(stream);
    DWORD n = 0;
    if (!::ReadFile(h, buffer, static_cast<DWORD>(size), &n, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
            error = 0;
            return 0;
        }
        error = ErrnoFromSystemError(code);
        return -1;
    }
    error = 0;
    return static_cast<long>(n);
}

bool WriteStandardOutput(std::string_view text, int& error) {
    error = 0;
    const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    while (!text.empty()) {
        DWORD n = 0;
        if (!::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr)) {
            // A pipe whose reader has gone says ERROR_NO_DATA: EPIPE.
            error = ErrnoFromSystemError(GetLastError());
            if (error == 0) error = EIO;
            return false;
        }
        if (n == 0) {
            error = EIO;
            return false;
        }
        text.remove_prefix(n);
    }
    return true;
}

void WriteStandardError(std::string_view text) {
    const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    while (!text.empty()) {
        DWORD n = 0;
        if (!::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) || n == 0) return;
        text.remove_prefix(n);
    }
}

}  // namespace platform
