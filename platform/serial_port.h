// A serial device opened exclusively, in raw mode, with blocking transfers
// bounded by classic COM driver time-outs (the driver's own on Windows,
// reproduced with poll on POSIX).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/serial_lock.h"

namespace platform {

// Parity codes, as the classic COM driver numbers them.
enum SerialParity : std::uint32_t {
    kParityNone = 0,
    kParityOdd = 1,
    kParityEven = 2,
    kParityMark = 3,
    kParitySpace = 4,
};

// Stop-bit codes, as the classic COM driver numbers them. One and a half is
// sent as two: the termios line knows only one or two.
enum SerialStopBits : std::uint32_t {
    kStopOne = 0,
    kStopOneAndHalf = 1,
    kStopTwo = 2,
};

struct SerialLineSettings {
    std::uint32_t baud = 19200;  // any rate; non-standard rates use a custom divisor
    std::uint32_t parity = kParityNone;
    std::uint32_t stopBits = kStopOne;
    bool ctsFlow = false;  // CTS gates output, the driver drives RTS
};

// Classic COM time-outs, all in milliseconds.
//   read: returns as soon as the asked count has come; gives up when more than
//   `readInterval` passes between two bytes (counted from the first byte on),
//   or when readTotalMultiplier * n + readTotalConstant has passed since the
//   call. A zero interval or a zero total (both parts 0) is not used; all
//   zero waits for the full count. readInterval == kNoWait with both total
//   parts 0 returns at once with what is waiting; readInterval == kNoWait and
//   readTotalMultiplier == kNoWait with 0 < constant < kNoWait returns what is
//   waiting, else waits up to `constant` for the first byte and returns then.
//   write: gives up after writeTotalMultiplier * n + writeTotalConstant; both 0
//   waits until everything has been accepted.
struct SerialTimeouts {
    static constexpr std::uint32_t kNoWait = 0xFFFFFFFFu;
    std::uint32_t readInterval = 0;
    std::uint32_t readTotalMultiplier = 0;
    std::uint32_t readTotalConstant = 0;
    std::uint32_t writeTotalMultiplier = 0;
    std::uint32_t writeTotalConstant = 0;
};

struct SerialModemLines {
    bool cts = false;
    bool dsr = false;
    bool ring = false;
    bool dcd = false;
};

// Line errors seen since the previous query.
struct SerialLineErrors {
    bool overrun = false;        // the UART lost bytes
    bool bufferOverrun = false;  // the driver's buffer lost bytes
    bool parity = false;
    bool frame = false;
    bool brk = false;
};

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens an existing device for reading and writing, held exclusively: a
    // second open of the same device, from this or any other process, fails
    // with EBUSY or EWOULDBLOCK. Besides its own locks it takes the device's
    // UUCP lock file (see serial_lock.h), so a program that opens the port
    // plainly but keeps that convention is seen too. The line is put in raw
    // mode. Fails when already open (EALREADY).
    bool Open(const std::string& path);
    // After Open failed because the device is busy: the process holding it
    // (0: not known).
    int holderPid() const { return holderPid_; }
    // Closes the device; true when it was not open.
    bool Close();
    bool IsOpen() const { return fd_ != kClosed; }

    // Raw 8 data bits with the given rate, parity, stop bits and flow control.
    bool Configure(const SerialLineSettings& line);
    // The output rate the driver holds now (reads back what Configure set).
    bool GetBaud(std::uint32_t* baud);
    void SetTimeouts(const SerialTimeouts& t) { timeouts_ = t; }
    const SerialTimeouts& timeouts() const { return timeouts_; }

    // Both report the count moved in *done, also on failure. A time-out is
    // not a failure: the call succeeds with a short count.
    bool Read(void* buffer, std::size_t length, std::size_t* done);
    bool Write(const void* data, std::size_t length, std::size_t* done);

    // Throws away bytes not yet read (input) and not yet sent (output).
    bool Purge(bool input, bool output);
    bool SetDtr(bool on);
    bool SetRts(bool on);
    bool SetBreak(bool on);
    // Holds back output as if the peer had sent XOFF, or lets it go again.
    bool SuspendOutput(bool suspend);
    bool GetModemLines(SerialModemLines* lines);
    bool GetQueues(std::uint32_t* input, std::uint32_t* output);
    // Waits up to waitMs for input to arrive (returns at once when some is
    // waiting). False only on an error, such as the device going away.
    bool WaitInput(int waitMs);
    // False with ENOTTY/EINVAL where the device keeps no error counters
    // (pseudo-terminals, some USB adapters).
    bool GetLineErrors(SerialLineErrors* errors);

    // errno of the last failed call.
    int error() const { return error_; }
    // The device has gone away (unplugged, hung up); it will not come back
    // on this descriptor, so the owner should close and reopen.
    bool gone() const { return gone_; }

    // EIO, ENXIO, ENODEV: errors that mean the device itself is gone.
    static bool IsGoneError(int err);

private:
    bool Fail(int err);
    bool FailIoctl(int err);
    bool FailTransfer(int err);
#ifdef _WIN32
    bool FailSystem();
    bool ApplyTimeouts();
    bool Escape(unsigned long function);

    // The device's HANDLE.
    using Descriptor = std::intptr_t;
    SerialTimeouts applied_;
    bool timeoutsApplied_ = false;
#else
    bool Await(short events, int waitMs);
    bool ProbeHangup();
    bool SetModemBit(int bit, bool on);

    using Descriptor = int;
#endif
    static constexpr Descriptor kClosed = -1;

    Descriptor fd_ = kClosed;
    int error_ = 0;
    int holderPid_ = 0;
    SerialLock lock_;
    bool gone_ = false;
    SerialTimeouts timeouts_;
    // Counters at the previous GetLineErrors, so each query reports news only.
    struct Counts {
        int overrun = 0, bufferOverrun = 0, parity = 0, frame = 0, brk = 0;
    } counts_;
    bool countsKnown_ = false;
    bool noCounters_ = false;  // the device said it has none: stop asking
};

}  // namespace platform
