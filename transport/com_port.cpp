/*
 * Drives one serial port through a platform::SerialPort handle that exists only while the port is
 * open. OpenByName parses the COM name, opens the device, purges it, checks the line settings
 * against the tables, configures the line, lowers DTR (and RTS when there is no CTS flow) and sets
 * the time-outs. Any failure after the device opened closes the port again. Transfers and line
 * calls go through the handle and then NoteGone, which drops the handle once the device has left,
 * so IsOpen turns false and the owner can reopen. Outcomes land in public fields (lastError,
 * bytesWritten, bytesRead, failed, status, lineErrors) that the caller reads afterward.
 */
#include "transport/com_port.h"

#include <cerrno>
#include <string_view>

#include "platform/com_names.h"
#include "platform/error_text.h"
#include "platform/tick.h"

namespace transport {

// Display names index-aligned with ComSpeeds, so ComSpeedNames[7] is "19200" for ComSpeeds[7]; the
// trailing null ends a walk over the list.
const char* const ComSpeedNames[] = {"110",   "300",   "600",   "1200",  "2400",   "4800", "9600",
                                     "19200", "38400", "56000", "57600", "115200", nullptr};
const char* const ComStopBitsNames[] = {"1", "1.5", "2", nullptr};
// Parity names in parity code order, null-terminated like the other two lists.
const char* const ComParityNames[] = {"нет", "нечет", "чет", "маркер (1)", "пробел (0)", nullptr};

namespace {

// The device prefix that the constructor and SetPortIndex prepend and GetName strips again.
constexpr std::string_view kDevicePrefix = "\\\\.\\";
// Size given to both queues by default, and put back by OpenByName when the owner left either at
// 0.
constexpr std::uint32_t kDefaultQueueSize = 4096;
// All four purge flags together (0xF); Purge rejects any bit outside this mask.
constexpr std::uint32_t kPurgeAll = ComPort::kPurgeTxAbort | ComPort::kPurgeRxAbort | ComPort::kPurgeTxClear | ComPort::kPurgeRxClear;

}  // namespace

// Defaults are COM1, a 100 ms time-out basis, speed index 7 (19200 baud in ComSpeeds), no parity,
// one stop bit and no CTS handshake; nothing is opened here.
ComPort::ComPort()
    : portName(std::string(kDevicePrefix) + "COM1"),
      portNumber(1),
      inQueueSize(kDefaultQueueSize),
      outQueueSize(kDefaultQueueSize),
      lastError(0),
      bytesWritten(0),
      bytesRead(0),
      dtrOn(false),
      rtsOn(false),
      failed(false),
      lineErrors(0),
      timeout(100),
      speedIndex(7),
      parity(platform::kParityNone),
      stopBits(platform::kStopOne),
      ctsFlow(false) {}

ComPort::~ComPort() { Close(); }

bool ComPort::IsOpen() { return handle_ != nullptr; }

bool ComPort::Open() { return OpenByName(portName); }

// Runs after handle calls that can find the device gone. Resetting handle_ is what makes IsOpen
// false, so callers re-check IsOpen rather than rely on the call's own result.
void ComPort::NoteGone() {
    if (!handle_ || !handle_->gone()) return;
    // Whatever the driver answered (EIO, a hang-up), for the user the port
    // has left the system.
    lastError = ENODEV;
    handle_->Close();
    handle_.reset();
}

// The name is stored first, so GetName and a later Open see it even when the open fails, and an
// already open port is kept and reported as success. lastError holds EINVAL for a name that does
// not parse, ENOENT when the number maps to no device, and the driver's errno otherwise, with
// busyPid set to any holder the device reports.
bool ComPort::OpenByName(const std::string& name) {
    portName = name;
    lastError = 0;
    busyPid = 0;
    if (IsOpen()) return true;
    lineErrors = 0;
    status = {};

    int number = 0;
    if (!platform::ParseComName(name, &number)) {
        lastError = EINVAL;
        return false;
    }
    const std::string device = platform::ComDevicePath(number);
    if (device.empty()) {
        lastError = ENOENT;
        return false;
    }
    auto port = std::make_unique<platform::SerialPort>();
    if (!port->Open(device)) {
        lastError = static_cast<std::uint32_t>(port->error());
        busyPid = port->holderPid();
        return false;
    }
    // From here the port owns the handle, so each later failure must call Close to release it and
    // leave IsOpen false.
    handle_ = std::move(port);

    // A zero size left by the owner falls back to 4096.
    if (inQueueSize == 0) inQueueSize = kDefaultQueueSize;
    if (outQueueSize == 0) outQueueSize = kDefaultQueueSize;
    // Bytes left by a previous user are dropped in both directions before the line is set up.
    handle_->Purge(true, true);

    // Codes outside the tables would otherwise index past the speed table or
    // reach the driver as nonsense.
    if (speedIndex >= ComSpeedCount || parity > platform::kParitySpace || stopBits > platform::kStopTwo) {
        lastError = ENOTSUP;
        Close();
        return false;
    }
    platform::SerialLineSettings line;
    line.baud = ComSpeeds[speedIndex];
    line.parity = parity;
    line.stopBits = stopBits;
    line.ctsFlow = ctsFlow;
    // On failure the driver's errno is kept in lastError before the port is closed.
    if (!handle_->Configure(line)) {
        lastError = static_cast<std::uint32_t>(handle_->error());
        Close();
        return false;
    }
    // DTR is not driven, nor RTS unless the handshake drives it. A device
    // without modem lines (a pseudo-terminal) refuses, which is fine.
    handle_->SetDtr(false);
    if (!ctsFlow) handle_->SetRts(false);

    if (!ApplyTimeouts()) {
        Close();
        return false;
    }
    return true;
}

// The read interval and both total constants take timeout, and both multipliers take the per-byte
// allowance. With the defaults (100 ms, index 7) that gives 100 ms constants and 2 ms per byte.
// Returns false only when closed; the driver's answer to SetTimeouts is not checked.
bool ComPort::ApplyTimeouts() {
    if (!IsOpen()) return false;
    const std::uint32_t perByte = ComByteAllowance(speedIndex);
    platform::SerialTimeouts t;
    t.readInterval = timeout;
    t.readTotalMultiplier = perByte;
    t.readTotalConstant = timeout;
    t.writeTotalMultiplier = perByte;
    t.writeTotalConstant = timeout;
    handle_->SetTimeouts(t);
    return true;
}

// Purges and lowers DTR and RTS before releasing the handle; a port that is already closed counts
// as closed successfully.
bool ComPort::Close() {
    if (!IsOpen()) return true;
    PurgeAll();
    SetDTR(false);
    SetRTS(false);
    if (!handle_) return true;  // the device went away meanwhile: nothing left to close
    const bool closed = handle_->Close();
    handle_.reset();
    return closed;
}

// The value is stored even when closed (then false is returned) and is applied at the next open.
bool ComPort::SetTimeout(std::uint32_t ms) {
    timeout = ms;
    return ApplyTimeouts();
}

bool ComPort::WriteByte(std::uint8_t byte) { return Write(&byte, 1); }

// failed is set before the checks, so an early return leaves it true; a null data pointer is
// accepted only with length 0.
bool ComPort::Write(const void* data, std::uint32_t length) {
    bytesWritten = 0;
    failed = true;
    if (!IsOpen() || (data == nullptr && length != 0)) return false;
    std::size_t done = 0;
    const bool ok = handle_->Write(data, length, &done);
    bytesWritten = static_cast<std::uint32_t>(done);
    // A write cut short by the time-out did not deliver the request.
    failed = !ok || done < length;
    // NoteGone and UpdateStatus run on failure too, so IsOpen, status and lineErrors describe the
    // device after the write.
    NoteGone();
    UpdateStatus();
    return !failed;
}

// A short read is a failure even when the driver call succeeded: asking for 10 bytes when 6 arrive
// within the time-outs leaves bytesRead at 6 and returns false.
bool ComPort::Read(void* buffer, std::uint32_t length) {
    bytesRead = 0;
    failed = true;
    if (!IsOpen() || (buffer == nullptr && length != 0)) return false;
    std::size_t done = 0;
    const bool ok = handle_->Read(buffer, length, &done);
    bytesRead = static_cast<std::uint32_t>(done);
    failed = !ok;
    NoteGone();
    UpdateStatus();
    if (failed) return false;
    if (bytesRead == length) return true;
    failed = true;
    return false;
}

// Succeeds only when exactly one byte arrived within the read time-outs.
bool ComPort::ReadByte(std::uint8_t* byte) {
    bytesRead = 0;
    failed = true;
    if (!IsOpen() || byte == nullptr) return false;
    std::size_t done = 0;
    const bool ok = handle_->Read(byte, 1, &done);
    bytesRead = static_cast<std::uint32_t>(done);
    failed = !(ok && done == 1);
    NoteGone();
    UpdateStatus();
    return !failed;
}

bool ComPort::GetChar(char* c) { return ReadByte(reinterpret_cast<std::uint8_t*>(c)); }

// A failed read returns 0, which cannot be told from a received 0 byte without checking failed.
std::uint8_t ComPort::ReadChar() {
    std::uint8_t byte = 0;
    return ReadByte(&byte) ? byte : 0;
}

bool ComPort::PutChar(char c) { return WriteByte(static_cast<std::uint8_t>(c)); }

// Rejects null or empty buffers; purgeFirst drops stale input so earlier bytes do not mix into the
// reply.
bool ComPort::Exchange(const std::uint8_t* request, std::uint32_t requestLength, std::uint8_t* reply,
                   std::uint32_t replyLength, std::uint32_t limitMs, bool purgeFirst) {
    bytesWritten = 0;
    bytesRead = 0;
    failed = true;
    if (request == nullptr || requestLength == 0 || reply == nullptr || replyLength == 0 || !IsOpen())
        return false;
    if (purgeFirst) PurgeAll();
    if (!Write(request, requestLength)) return false;
    bytesWritten = requestLength;

    // limitMs is checked only between reads, and each ReadByte can block for the driver's read
    // time-outs, so the exchange can run past limitMs by one read's wait. The do-while makes at
    // least one read even with limitMs 0.
    const std::uint32_t start = platform::TickCount();
    std::uint32_t got = 0;
    // Byte by byte, so the exchange ends the moment the reply is complete. A
    // port that closed itself (device gone) ends it at once.
    do {
        if (ReadByte(reply + got)) ++got;
    } while (got < replyLength && IsOpen() && platform::TicksSince(start) < limitMs);
    // Each ReadByte resets bytesRead to 0 or 1, so the running total is written back here.
    bytesRead = got;
    failed = got < replyLength;
    return !failed;
}

bool ComPort::WaitInput(std::uint32_t waitMs) {
    if (!IsOpen()) return false;
    const bool ok = handle_->WaitInput(static_cast<int>(waitMs));
    NoteGone();
    return ok && IsOpen();
}

// Polls the driver on every call; returns 0 when closed or when the poll failed, which also clears
// status.
std::uint32_t ComPort::InQueue() {
    if (!IsOpen()) return 0;
    UpdateStatus();
    return status.inQueue;
}

// Unknown codes (7, or anything above 9) return false without touching the device.
bool ComPort::EscapeFunction(std::uint32_t function) {
    if (!handle_) return false;
    bool ok = false;
    switch (function) {
        case kSetXoff: ok = handle_->SuspendOutput(true); break;
        case kSetXon: ok = handle_->SuspendOutput(false); break;
        case kSetRts: ok = handle_->SetRts(true); break;
        case kClrRts: ok = handle_->SetRts(false); break;
        case kSetDtr: ok = handle_->SetDtr(true); break;
        case kClrDtr: ok = handle_->SetDtr(false); break;
        case kSetBreak: ok = handle_->SetBreak(true); break;
        case kClrBreak: ok = handle_->SetBreak(false); break;
        default: return false;
    }
    NoteGone();
    return ok;
}

// Bits outside kPurgeAll fail the call before anything is done (0x10, for example). RxClear is
// passed as the first Purge argument and TxClear as the second.
bool ComPort::Purge(std::uint32_t flags) {
    if (!handle_ || (flags & ~kPurgeAll) != 0) return false;
    // Transfers here are blocking calls on the owner's thread, so there is
    // never one outstanding to abort: only the clear flags have work to do.
    const bool ok = handle_->Purge((flags & kPurgeRxClear) != 0, (flags & kPurgeTxClear) != 0);
    NoteGone();
    return ok;
}

bool ComPort::PurgeAll() {
    if (!IsOpen()) return false;
    return Purge(kPurgeAll);
}

// dtrOn records the request even when the driver refuses it.
bool ComPort::SetDTR(bool on) {
    if (!IsOpen()) return false;
    dtrOn = on;
    return EscapeFunction(on ? kSetDtr : kClrDtr);
}

bool ComPort::SetRTS(bool on) {
    if (!IsOpen()) return false;
    rtsOn = on;
    return EscapeFunction(on ? kSetRts : kClrRts);
}

// 0 means either that no line is on or that the query failed. With CTS and DCD on, the result is
// 0x10 | 0x80 = 0x90.
std::uint32_t ComPort::ModemStatus() {
    if (!IsOpen()) return 0;
    platform::SerialModemLines lines;
    const bool ok = handle_->GetModemLines(&lines);
    NoteGone();
    if (!ok) return 0;
    return (lines.cts ? kMsCtsOn : 0) | (lines.dsr ? kMsDsrOn : 0) | (lines.ring ? kMsRingOn : 0) |
           (lines.dcd ? kMsRlsdOn : 0);
}

// A failed queue poll sets lineErrors to 0xFFFFFFFF, which none of the five error bits (0x1F at
// most) can produce, so a failed poll differs from a clean line (0).
void ComPort::UpdateStatus() {
    if (!IsOpen()) return;
    std::uint32_t in = 0;
    std::uint32_t out = 0;
    if (!handle_->GetQueues(&in, &out)) {
        lineErrors = 0xFFFFFFFFu;
        status = {};
        NoteGone();
        return;
    }
    // flags stays 0; only the queue counts come from the driver.
    status = {0, in, out};
    platform::SerialLineErrors errors;
    lineErrors = 0;
    // Devices without error counters (pseudo-terminals, some adapters)
    // simply report none.
    if (handle_->GetLineErrors(&errors)) {
        lineErrors = (errors.bufferOverrun ? kCeRxOver : 0) | (errors.overrun ? kCeOverrun : 0) |
                     (errors.parity ? kCeRxParity : 0) | (errors.frame ? kCeFrame : 0) |
                     (errors.brk ? kCeBreak : 0);
    }
    NoteGone();
}

// "\\.\COM3" gives "COM3", and a name stored without the prefix, such as "COM3", comes back
// unchanged.
std::string ComPort::GetName() {
    if (std::string_view(portName).substr(0, kDevicePrefix.size()) == kDevicePrefix)
        return portName.substr(kDevicePrefix.size());
    return portName;
}

int ComPort::GetPortNumber() { return portNumber; }

std::uint32_t ComPort::GetLastErrorCode() { return lastError; }

// Picks the text by the kind of lastError, adding the holder's PID for a busy port when busyPid is
// known.
std::string ComPort::GetErrorText() {
    const int err = static_cast<int>(lastError);
    switch (platform::ClassifyError(err)) {
        case platform::ErrorKind::kBusy:
            return std::string("Указанный порт занят другим приложением") +
                   (busyPid > 0 ? " (PID " + std::to_string(busyPid) + ")" : "");
        case platform::ErrorKind::kMissing:
            return "Указанный порт отствует в системе";
        case platform::ErrorKind::kBadName:
            return "Неверное имя COM порта";
        case platform::ErrorKind::kNoAccess:
            return platform::SystemErrorText(err) +
                   ". Нет прав на работу с портом: вероятно, пользователя нужно добавить в группу dialout "
                   "(sudo usermod -aG dialout $USER) и заново войти в систему.";
        default:  // an adapter pulled while open included: the system says it best here
            return platform::SystemErrorText(err);
    }
}

// Index 0 gives portNumber 1 and the name "\\.\COM1". Only this method changes both fields
// together; OpenByName sets just the name.
void ComPort::SetPortIndex(int index) {
    portNumber = static_cast<std::int32_t>(static_cast<std::uint32_t>(index) + 1u);  // no overflow at INT_MAX
    portName = std::string(kDevicePrefix) + "COM" + std::to_string(portNumber);
}

}  // namespace transport
