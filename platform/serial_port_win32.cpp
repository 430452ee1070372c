// Serial ports on Windows: CreateFileW, the DCB and the driver's own
// time-outs (COMMTIMEOUTS), which the time-out model here follows exactly.
#include "platform/serial_port.h"

#include <windows.h>

#include "platform/error_text.h"
#include "platform/tick.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

HANDLE AsHandle(std::intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }

// "COM12" and "\\.\COM12" both open; the device namespace is needed above COM9.
std::wstring DevicePath(const std::string& path) {
    // Paths that already begin with two backslashes are passed on unchanged. Any other path gets
    // the device prefix, so "COM12" becomes "\\.\COM12".
    if (path.rfind("\\\\", 0) == 0) return Utf8ToWide(path);
    return L"\\\\.\\" + Utf8ToWide(path);
}

}  // namespace

// A failed driver call is reported the same way as a failed transfer.
bool SerialPort::FailIoctl(int err) { return FailTransfer(err); }

bool SerialPort::FailSystem() {
    const DWORD code = GetLastError();
    // A USB adapter pulled while open answers with these.
    if (code == ERROR_DEVICE_REMOVED || code == ERROR_BAD_COMMAND || code == ERROR_GEN_FAILURE) {
        // Marks the device as removed. The flag stays set until the next Open clears it.
        gone_ = true;
        return Fail(ENODEV);
    }
    return FailIoctl(ErrnoFromSystemError(code));
}

bool SerialPort::Open(const std::string& path) {
    // An open port is left untouched and reported as EALREADY.
    if (fd_ != kClosed) return Fail(EALREADY);
    gone_ = false;
    countsKnown_ = false;
    noCounters_ = false;
    holderPid_ = 0;
    timeoutsApplied_ = false;
    // An embedded NUL would silently cut the path short once it is passed to the wide C string
    // API, so such a path is refused before any open is attempted.
    if (path.empty() || path.find('\0') != std::string::npos) return Fail(EINVAL);
    // No sharing: a COM port is exclusive by nature, and a second open is
    // refused with "access denied".
    const HANDLE h = CreateFileW(DevicePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Access denied means another handle already holds the port, so it is reported as EBUSY
        // rather than as a permission error.
        return Fail(code == ERROR_ACCESS_DENIED ? EBUSY : ErrnoFromSystemError(code));
    }
    // CreateFileW also opens disk files and pipes. Only character devices are accepted as ports.
    if (GetFileType(h) != FILE_TYPE_CHAR) {
        CloseHandle(h);
        return Fail(ENOTTY);
    }
    // The handle is stored before GetCommState so that Close on the failure path below releases
    // it.
    fd_ = reinterpret_cast<std::intptr_t>(h);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) {
        FailSystem();
        // The code FailSystem recorded is kept here, because Close may record another one.
        const int err = error_;
        Close();
        // A removal code from GetCommState on a handle just opened means the device is no serial
        // port, so ENODEV becomes ENOTTY.
        return Fail(err == ENODEV ? ENOTTY : err);
    }
    // Raw: binary, no flow control, no character replacement.
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // DTR and RTS are raised as soon as the port opens.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.ByteSize = 8;
    SetCommState(h, &dcb);
    return true;
}

bool SerialPort::Close() {
    if (fd_ == kClosed) return true;
    const bool ok = CloseHandle(AsHandle(fd_)) != 0;
    // fd_ is cleared even when CloseHandle fails, so the same handle is never closed twice.
    fd_ = kClosed;
    // A failed close still leaves the port closed, but returns false with the system error
    // recorded.
    return ok || FailSystem();
}

bool SerialPort::Configure(const SerialLineSettings& line) {
    if (fd_ == kClosed) return Fail(EBADF);
    // This range check relies on kParitySpace and kStopTwo being the highest codes of their kinds.
    if (line.baud == 0 || line.parity > kParitySpace || line.stopBits > kStopTwo) return Fail(EINVAL);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(AsHandle(fd_), &dcb)) return FailSystem();
    dcb.BaudRate = line.baud;
    dcb.ByteSize = 8;
    // The parity and stop-bit codes are the driver's own.
    dcb.Parity = static_cast<BYTE>(line.parity);
    // Parity checking is enabled for every parity setting except none.
    dcb.fParity = line.parity != kParityNone;
    // One and a half stop bits go with five data bits only: the driver
    // refuses them with eight, so they are sent as two, as on POSIX.
    dcb.StopBits = line.stopBits == kStopOneAndHalf ? TWOSTOPBITS : static_cast<BYTE>(line.stopBits);
    dcb.fOutxCtsFlow = line.ctsFlow;
    // With CTS flow, the driver drives RTS as a handshake; without it, RTS is held on.
    dcb.fRtsControl = line.ctsFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    if (!SetCommState(AsHandle(fd_), &dcb)) return FailSystem();
    return true;
}

bool SerialPort::GetBaud(std::uint32_t* baud) {
    if (fd_ == kClosed) return Fail(EBADF);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(AsHandle(fd_), &dcb)) return FailSystem();
    *baud = dcb.BaudRate;
    return true;
}

bool SerialPort::ApplyTimeouts() {
    const SerialTimeouts& t = timeouts_;
    // SetCommTimeouts is skipped when the wanted time-outs equal the last ones applied. Open
    // clears timeoutsApplied_, so each new handle gets them once.
    if (timeoutsApplied_ && t.readInterval == applied_.readInterval &&
        t.readTotalMultiplier == applied_.readTotalMultiplier && t.readTotalConstant == applied_.readTotalConstant &&
        t.writeTotalMultiplier == applied_.writeTotalMultiplier &&
        t.writeTotalConstant == applied_.writeTotalConstant)
        return true;
    // The aggregate follows the COMMTIMEOUTS member order: read interval, read multiplier, read
    // constant, write multiplier, write constant.
    COMMTIMEOUTS c{t.readInterval, t.readTotalMultiplier, t.readTotalConstant, t.writeTotalMultiplier,
                   t.writeTotalConstant};
    if (!SetCommTimeouts(AsHandle(fd_), &c)) return FailSystem();
    applied_ = t;
    timeoutsApplied_ = true;
    return true;
}

bool SerialPort::Read(void* buffer, std::size_t length, std::size_t* done) {
    *done = 0;
    if (fd_ == kClosed) return Fail(EBADF);
    if (length == 0) return true;
    // Time-outs are applied lazily, right before each transfer, so changes to timeouts_ take
    // effect on the next Read or Write.
    if (!ApplyTimeouts()) return false;
    DWORD n = 0;
    const bool ok = ::ReadFile(AsHandle(fd_), buffer, static_cast<DWORD>(length), &n, nullptr) != 0;
    *done = n;
    // Bytes moved before a failure are still reported through done.
    return ok || FailSystem();
}

bool SerialPort::Write(const void* data, std::size_t length, std::size_t* done) {
    *done = 0;
    if (fd_ == kClosed) return Fail(EBADF);
    if (length == 0) return true;
    if (!ApplyTimeouts()) return false;
    DWORD n = 0;
    const bool ok = ::WriteFile(AsHandle(fd_), data, static_cast<DWORD>(length), &n, nullptr) != 0;
    *done = n;
    return ok || FailSystem();
}

bool SerialPort::Purge(bool input, bool output) {
    if (fd_ == kClosed) return Fail(EBADF);
    DWORD flags = 0;
    // The abort flags also end transfers still pending, not only the buffered bytes.
    if (input) flags |= PURGE_RXCLEAR | PURGE_RXABORT;
    if (output) flags |= PURGE_TXCLEAR | PURGE_TXABORT;
    // With neither queue asked for, nothing is done and the call succeeds.
    if (flags != 0 && !PurgeComm(AsHandle(fd_), flags)) return FailSystem();
    return true;
}

bool SerialPort::Escape(unsigned long function) {
    if (fd_ == kClosed) return Fail(EBADF);
    if (!EscapeCommFunction(AsHandle(fd_), function)) return FailSystem();
    return true;
}

bool SerialPort::SetDtr(bool on) { return Escape(on ? SETDTR : CLRDTR); }
bool SerialPort::SetRts(bool on) { return Escape(on ? SETRTS : CLRRTS); }
// SETXOFF makes the driver behave as if XOFF were received, halting transmission until SETXON.
bool SerialPort::SuspendOutput(bool suspend) { return Escape(suspend ? SETXOFF : SETXON); }

bool SerialPort::SetBreak(bool on) {
    if (fd_ == kClosed) return Fail(EBADF);
    if (!(on ? SetCommBreak(AsHandle(fd_)) : ClearCommBreak(AsHandle(fd_)))) return FailSystem();
    return true;
}

bool SerialPort::GetModemLines(SerialModemLines* lines) {
    if (fd_ == kClosed) return Fail(EBADF);
    DWORD status = 0;
    if (!GetCommModemStatus(AsHandle(fd_), &status)) return FailSystem();
    // Each field is true when its status bit is set.
    lines->cts = status & MS_CTS_ON;
    lines->dsr = status & MS_DSR_ON;
    lines->ring = status & MS_RING_ON;
    lines->dcd = status & MS_RLSD_ON;
    return true;
}

bool SerialPort::GetQueues(std::uint32_t* input, std::uint32_t* output) {
    if (fd_ == kClosed) return Fail(EBADF);
    DWORD errors = 0;
    COMSTAT stat{};
    // ClearCommError also clears the driver's line error flags, so a GetQueues call, including
    // those made by WaitInput, discards errors a later GetLineErrors would have reported.
    if (!ClearCommError(AsHandle(fd_), &errors, &stat)) return FailSystem();
    if (input) *input = stat.cbInQue;
    if (output) *output = stat.cbOutQue;
    return true;
}

bool SerialPort::WaitInput(int waitMs) {
    if (fd_ == kClosed) return Fail(EBADF);
    // Looks every millisecond: a blocking WaitCommEvent could not be bounded
    // on a port opened without overlapped I/O.
    const std::uint32_t start = TickCount();
    for (;;) {
        std::uint32_t waiting = 0;
        if (!GetQueues(&waiting, nullptr)) return false;
        if (waiting > 0) return true;
        // A negative waitMs waits without limit. Running out of time also returns true, so the
        // caller must check the queue itself. With waitMs 0 the queue is looked at once.
        if (waitMs >= 0 && TicksSince(start) >= static_cast<std::uint32_t>(waitMs)) return true;
        SleepMs(1);
    }
}

bool SerialPort::GetLineErrors(SerialLineErrors* errors) {
    if (fd_ == kClosed) return Fail(EBADF);
    DWORD flags = 0;
    COMSTAT stat{};
    if (!ClearCommError(AsHandle(fd_), &flags, &stat)) return FailSystem();
    // These flags cover only errors since the last ClearCommError call.
    errors->overrun = flags & CE_OVERRUN;
    errors->bufferOverrun = flags & CE_RXOVER;
    errors->parity = flags & CE_RXPARITY;
    errors->frame = flags & CE_FRAME;
    errors->brk = flags & CE_BREAK;
    return true;
}

}  // namespace platform
