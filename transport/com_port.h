// `COM`: one serial port for blocking byte transfers bounded by driver
// time-outs, with the speed, parity and stop-bit tables offered to a user.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial_port.h"

namespace transport {

// Speed table, by speed index.
inline constexpr std::uint32_t ComSpeeds[] = {110, 300, 600, 1200, 2400, 4800, 9600,
                                              19200, 38400, 56000, 57600, 115200};
inline constexpr std::uint32_t ComSpeedCount = sizeof ComSpeeds / sizeof ComSpeeds[0];

// Milliseconds allowed per byte in the read and write total time-outs.
constexpr std::uint32_t ComByteAllowance(std::uint32_t speedIndex) {
    constexpr std::uint32_t slow[] = {100, 35, 18, 9, 5, 3, 2, 2};
    return speedIndex < sizeof slow / sizeof slow[0] ? slow[speedIndex] : 1;
}

// Display names in code order, each list ending with a null pointer.
extern const char* const ComSpeedNames[];
extern const char* const ComStopBitsNames[];
extern const char* const ComParityNames[];

// Queue status from the last status poll.
struct ComQueueStatus {
    std::uint32_t flags = 0;
    std::uint32_t inQueue = 0;   // bytes received and not yet read
    std::uint32_t outQueue = 0;  // bytes written and not yet sent
};

class ComPort {
public:
    // Purge flags (may be combined).
    static constexpr std::uint32_t kPurgeTxAbort = 0x1;
    static constexpr std::uint32_t kPurgeRxAbort = 0x2;
    static constexpr std::uint32_t kPurgeTxClear = 0x4;
    static constexpr std::uint32_t kPurgeRxClear = 0x8;
    // Line functions for EscapeFunction.
    static constexpr std::uint32_t kSetXoff = 1;
    static constexpr std::uint32_t kSetXon = 2;
    static constexpr std::uint32_t kSetRts = 3;
    static constexpr std::uint32_t kClrRts = 4;
    static constexpr std::uint32_t kSetDtr = 5;
    static constexpr std::uint32_t kClrDtr = 6;
    static constexpr std::uint32_t kSetBreak = 8;
    static constexpr std::uint32_t kClrBreak = 9;
    // ModemStatus bits.
    static constexpr std::uint32_t kMsCtsOn = 0x10;
    static constexpr std::uint32_t kMsDsrOn = 0x20;
    static constexpr std::uint32_t kMsRingOn = 0x40;
    static constexpr std::uint32_t kMsRlsdOn = 0x80;
    // lineErrors bits.
    static constexpr std::uint32_t kCeRxOver = 0x1;
    static constexpr std::uint32_t kCeOverrun = 0x2;
    static constexpr std::uint32_t kCeRxParity = 0x4;
    static constexpr std::uint32_t kCeFrame = 0x8;
    static constexpr std::uint32_t kCeBreak = 0x10;

    ComPort();
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    virtual ~ComPort();
    // False also once the device has gone away: the port closes itself then,
    // so the owner can open it again when the device is back.
    virtual bool IsOpen();
    virtual bool Open();
    virtual bool Close();
    virtual bool SetTimeout(std::uint32_t ms);
    virtual bool WriteByte(std::uint8_t byte);
    // Fails unless every byte was accepted within the write time-out;
    // bytesWritten tells how many were.
    virtual bool Write(const void* data, std::uint32_t length);
    virtual bool Exchange(const std::uint8_t* request, std::uint32_t requestLength, std::uint8_t* reply,
                          std::uint32_t replyLength, std::uint32_t limitMs, bool purgeFirst);
    virtual bool ReadByte(std::uint8_t* byte);
    virtual bool GetChar(char* c);
    // Fails unless all `length` bytes came within the read time-outs;
    // bytesRead tells how many did.
    virtual bool Read(void* buffer, std::uint32_t length);
    virtual std::uint8_t ReadChar();
    virtual bool PutChar(char c);
    virtual std::uint32_t InQueue();
    virtual bool EscapeFunction(std::uint32_t function);
    virtual bool Purge(std::uint32_t flags);
    virtual std::uint32_t ModemStatus();
    virtual void UpdateStatus();
    virtual std::string GetName();
    virtual int GetPortNumber();
    virtual std::uint32_t GetLastErrorCode();
    virtual std::string GetErrorText();

    // Port n = index + 1, named "\\.\COMn"; taken at the next Open.
    void SetPortIndex(int index);
    // Opens the device that the COM number in `name` ("\\.\COMn" or "COMn")
    // stands for; see platform/com_names.h.
    bool OpenByName(const std::string& name);
    bool ApplyTimeouts();
    bool SetDTR(bool on);
    bool SetRTS(bool on);
    bool PurgeAll();
    // Waits up to waitMs for input to arrive, returning at once when some is
    // waiting; false when the port is closed or has just gone away.
    bool WaitInput(std::uint32_t waitMs);

    std::string portName;
    std::int32_t portNumber;
    std::uint32_t inQueueSize;   // kept for the owner; the Linux driver sizes its own queues
    std::uint32_t outQueueSize;
    std::uint32_t lastError;     // errno
    // The process holding the port when the last open found it busy (0: not known).
    std::int32_t busyPid = 0;

protected:
    std::unique_ptr<platform::SerialPort> handle_;  // none while closed

public:
    std::uint32_t bytesWritten;
    std::uint32_t bytesRead;
    bool dtrOn;
    bool rtsOn;
    bool failed;
    std::uint32_t lineErrors;
    ComQueueStatus status;
    std::uint32_t timeout;  // ms, basis of the driver time-outs
    // Line settings, taken at the next Open.
    std::uint32_t speedIndex;
    std::uint32_t parity;
    std::uint32_t stopBits;
    bool ctsFlow;

private:
    // Drops the handle when the device behind it has gone away.
    void NoteGone();
};

}  // namespace transport
