/*
 * Puts either a ComPort or a TcpClient behind one request/reply interface. The constructor decides
 * which pointer is set, and most methods test com first, then tcp. Exchange is the main path: it
 * takes a time limit from ReplyLimit, purges stale input, sends, polls Available in WaitFor until
 * the whole reply is queued, reads it with Receive and, for Sum8 links, checks that its bytes add
 * up to 0 modulo 256. Steps write progress text and byte dumps to the log when one is attached.
 */
#include "transport/device_link.h"

#include <algorithm>

#include "platform/com_names.h"
#include "platform/error_text.h"
#include "platform/tick.h"

namespace transport {

namespace {

// Counts the space and every control byte (0x00 to 0x20) as blank; the unsigned cast keeps bytes
// above 0x7F from reading as negative and being trimmed.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string Trimmed(const std::string& text) {
    auto first = std::find_if_not(text.begin(), text.end(), IsBlankOrControl);
    auto last = std::find_if_not(text.rbegin(), text.rend(), IsBlankOrControl).base();
    return first < last ? std::string(first, last) : std::string();
}

}  // namespace

// Sets 19200 baud with parity and stop-bit codes 0 and names the port after comPort, so port 0 or
// -3 gives COM1.
DeviceLink::DeviceLink(std::int32_t port, ReplyCheck replyCheck) : check_(replyCheck) {
    comPort = port > 0 ? port : 1;
    com = std::make_unique<ComPort>();
    com->speedIndex = 7;  // 19200 baud
    com->parity = 0;
    com->stopBits = 0;
    com->SetPortIndex(comPort - 1);
}

DeviceLink::DeviceLink(const std::string& address, std::uint32_t port, ReplyCheck replyCheck) : check_(replyCheck) {
    // The trimmed address is cut to 79 characters.
    tcpAddress = Trimmed(address).substr(0, kMaxAddressLength);
    // The port is cut to 16 bits before the zero test, so 70000 becomes 4464 and 65536 becomes 0
    // and then 4001.
    tcpPort = static_cast<std::uint16_t>(port);
    if (tcpPort == 0) tcpPort = kDefaultTcpPort;
    // An empty address creates no client, so tcp stays null and every operation fails.
    if (!tcpAddress.empty()) tcp = std::make_unique<TcpClient>();
}

DeviceLink::~DeviceLink() {
    tcp.reset();
    com.reset();
}

void DeviceLink::Log(const std::string& text) {
    if (log) log->WriteText(text);
}

// A COM link opens its port. A TCP link connects from localInterface with local port 0.
bool DeviceLink::Open() {
    Log("Открытие порта...");
    if (com) {
        Log("Открытие COM" + std::to_string(comPort));
        if (!com->Open()) {
            Log("COM: Ошибка открывания...");
            return false;
        }
        Log("COM: Порт открыт...");
        return true;
    }
    if (!tcp) return false;
    Log("Открытие TCP:" + tcpAddress);
    if (!tcp->Connect(localInterface, 0, tcpAddress, tcpPort)) {
        Log("TCP: Ошибка открывания...");
        return false;
    }
    Log("TCP: Открывание...");
    return true;
}

void DeviceLink::Close() {
    if (com) com->Close();
    if (tcp) tcp->Close();
}

bool DeviceLink::IsOpen() {
    if (com) return com->IsOpen();
    if (tcp) return tcp->IsConnected();
    return false;
}

// The device path is added only when ComDeviceShownPath returns one for the number.
std::string DeviceLink::Name() const {
    if (com) {
        std::string name = "COM" + std::to_string(comPort);
        const std::string device = platform::ComDeviceShownPath(comPort);
        return device.empty() ? name : name + " (" + device + ")";
    }
    return "TCP " + tcpAddress + ":" + std::to_string(tcpPort);
}

int DeviceLink::LastError() const {
    if (com) return static_cast<int>(com->lastError);
    if (tcp) return static_cast<int>(tcp->GetLastError());
    return 0;
}

std::string DeviceLink::FailureText(int err) const { return Name() + ": " + platform::LinkErrorReason(err); }

void DeviceLink::SetLines(bool on) {
    if (!com) return;
    com->SetDTR(on);
    com->SetRTS(on);
}

// For COM the result is true whatever PurgeAll reports, even for a closed port; TCP needs a live
// connection.
bool DeviceLink::Purge() {
    Log("Сброс буферов приема/передачи...");
    if (com) {
        com->PurgeAll();
        return true;
    }
    if (tcp && tcp->IsConnected()) {
        tcp->Drain();
        return true;
    }
    return false;
}

// The dump is logged before the link is checked, so it can appear for data that was never sent.
bool DeviceLink::Send(const std::uint8_t* data, std::uint32_t length) {
    Log("Передача блока...");
    if (log) log->WriteOut(data, length);
    if (com && com->IsOpen()) return com->Write(data, length);
    if (tcp && tcp->IsConnected()) return tcp->Send(data, length);
    return false;
}

// TCP reads only when all length bytes are already available, so a partial reply stays queued and
// counts as a failure. The dump is logged only after a full read.
bool DeviceLink::Receive(std::uint8_t* buffer, std::uint32_t length) {
    Log("Прием блока...");
    if (com) {
        if (!com->IsOpen()) return false;
        if (!com->Read(buffer, length)) {
            Log("Не удалось принять...");
            return false;
        }
        Log("Получено...");
    } else {
        if (!tcp || !tcp->IsConnected() || tcp->Available() < length) return false;
        if (!tcp->Receive(buffer, length)) return false;
    }
    if (log) log->WriteIn(buffer, length);
    return true;
}

// count is 0 on every failure. For TCP, a 1 ms select that finds nothing readable still succeeds
// with count 0.
bool DeviceLink::Available(std::uint32_t& count) {
    count = 0;
    if (com) {
        if (!com->IsOpen()) {
            Log("COM Порт не открыт...");
            return false;
        }
        count = com->InQueue();
        // Reading the queue may have found the device gone.
        return com->IsOpen();
    }
    if (!tcp) return false;
    if (!tcp->IsConnected()) {
        Log("Tcp не открыт...");
        return false;
    }
    if (!tcp->Select(true, false, false, 1)) return true;
    count = tcp->Available();
    // Readable with nothing to read: the gateway has closed the connection.
    return count != 0;
}

void DeviceLink::WaitInput(std::uint32_t waitMs) {
    if (com)
        com->WaitInput(waitMs);
    else if (tcp)
        tcp->Select(true, false, false, static_cast<int>(waitMs));
}

// The limit is clamped to 1 to 10000 ms, so 0 gives 1 and 20000 gives 10000. A false from
// Available ends the wait at once, so a lost link does not run out the limit.
bool DeviceLink::WaitFor(std::uint32_t count, std::int32_t limitMs) {
    const std::uint32_t limit = limitMs <= 0 ? 1u : limitMs > 10000 ? 10000u : static_cast<std::uint32_t>(limitMs);
    const std::uint32_t start = platform::TickCount();
    for (;;) {
        std::uint32_t waiting = 0;
        if (!Available(waiting)) return false;
        if (waiting >= count) return true;
        // Part of the reply there and the gateway gone: the rest never comes.
        if (waiting > 0 && tcp && tcp->PeerClosed()) return false;
        const std::uint32_t elapsed = platform::TicksSince(start);
        if (elapsed >= limit) break;
        // Nothing yet: sleep on the descriptor so the first byte wakes us.
        // Part of the reply there: the rest follows within byte times, so
        // look again after a millisecond.
        if (waiting == 0)
            WaitInput(limit - elapsed);
        else
            platform::SleepMs(1);
    }
    Log("Не удалось принять...");
    return false;
}

// Clamps timeout to 50 to 5000 ms, raises it to 1000 for replies longer than 255 bytes, then to
// minimumMs. For example, timeout 500 with a 300-byte reply gives 1000, timeout 20 with 8 bytes
// gives 50, and minimumMs 8000 gives 8000, which WaitFor then caps at 10000.
std::uint32_t DeviceLink::ReplyLimit(std::uint16_t replyLength, std::uint32_t minimumMs) const {
    std::int64_t t = timeout;
    if (t < 50) t = 50;
    if (t > 5000) t = 5000;
    if (replyLength > 255 && t < 1000) t = 1000;
    if (minimumMs != 0 && t < minimumMs) t = minimumMs;
    return static_cast<std::uint32_t>(t);
}

bool DeviceLink::Exchange(const std::uint8_t* request, std::uint16_t requestLength, std::uint8_t* reply,
                      std::uint16_t replyLength, std::uint32_t minimumMs) {
    const std::uint32_t limit = ReplyLimit(replyLength, minimumMs);
    // Stale bytes are purged first so that the count WaitFor watches belongs to this reply only.
    Purge();
    Log("Посылаем запрос длиной: " + std::to_string(requestLength) + ", ждем в ответ " +
        std::to_string(replyLength) + " байтов...");
    if (!Send(request, requestLength)) {
        Log("Не удаётся послать данные...");
        return false;
    }
    // The min keeps the limit within int32 range before the cast.
    if (!WaitFor(replyLength, static_cast<std::int32_t>(std::min<std::uint32_t>(limit, 0x7FFFFFFF)))) {
        Log("Нет ответа");
        return false;
    }
    if (!Receive(reply, replyLength)) {
        Log("Ошибка чтения");
        return false;
    }
    // For Sum8, 0x10, 0x20 and 0xD0 add to 0x100, whose low byte is 0, so such a reply passes.
    if (check_ == ReplyCheck::None) return true;
    std::uint8_t sum = 0;
    for (std::uint16_t i = 0; i < replyLength; ++i) sum = static_cast<std::uint8_t>(sum + reply[i]);
    if (sum != 0) {
        Log("Ошибка CS...");
        return false;
    }
    Log("Получен правильный ответ...");
    return true;
}

}  // namespace transport
