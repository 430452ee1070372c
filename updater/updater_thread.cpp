#include "updater/updater_thread.h"

#include <cstring>

#include "modbus/device_constants.h"
#include "updater/boot_frames.h"
#include "modbus/frames.h"
#include "platform/tick.h"

namespace updater {

TFenkThread::TFenkThread(IUpdaterView* v, const CounterPort& params, platform::ISyncDispatcher* dispatcher)
    : TLinkThread(params, "Fenk.log", COMTCP::ReplyCheck::Sum8, dispatcher), view(v) {}

TFenkThread::~TFenkThread() { TerminateAndWait(); }

bool TFenkThread::QueueUpdate(const std::uint8_t* bytes, std::uint32_t n) {
    if (UpdateRequest.load(std::memory_order_acquire) || !bytes || n > kImageCapacity || n < kMinQueuedImage)
        return false;
    std::memcpy(Image, bytes, n);
    ImageLength = n;
    CancelRequest.store(false, std::memory_order_relaxed);
    UpdateRequest.store(true, std::memory_order_release);
    Wake();
    return true;
}

void TFenkThread::RequestSum() {
    SumRequest.store(true, std::memory_order_release);
    Wake();
}

void TFenkThread::RequestStart() {
    StartRequest.store(true, std::memory_order_release);
    Wake();
}

void TFenkThread::RequestRestart(std::uint8_t modbusAdr) {
    RestartAdr.store(modbusAdr, std::memory_order_relaxed);
    RestartRequest.store(true, std::memory_order_release);
    Wake();
}

void TFenkThread::CancelUpdate() { CancelRequest.store(true, std::memory_order_release); }

void TFenkThread::ShowStatus(int status) { view->ShowStatus(status); }

void TFenkThread::ShowDebugText(const std::string& t) { view->AddDebugText(t); }

bool TFenkThread::Exchange(const std::uint8_t* request, std::uint16_t requestLength, std::uint8_t* reply,
                           std::uint16_t replyLength) {
    return Link && Link->Exchange(request, requestLength, reply, replyLength, 0);
}

void TFenkThread::Fail(const std::string& t) {
    text = t;
    PostText(text);
}

void TFenkThread::Report(const std::string& t, bool ok) {
    text = t;
    Synchronize([this, ok] { view->ShowResult(text, ok); });
}

bool TFenkThread::Ping() {
    OpResult = false;
    std::uint8_t request[kSimpleRequestLength];
    BuildSimpleRequest('A', request);
    std::uint8_t reply[kSimpleReplyLength] = {};
    OpResult = Exchange(request, sizeof request, reply, sizeof reply) && CheckReply(reply, sizeof reply, 'A');
    return OpResult;
}

bool TFenkThread::Identify() {
    OpResult = false;
    std::uint8_t request[kIdentifyRequestLength];
    BuildIdentifyRequest(request);
    std::uint8_t reply[kIdentifyReplyLength] = {};
    if (Exchange(request, sizeof request, reply, sizeof reply) && ParseIdentifyReply(reply, Info)) {
        OpResult = true;
    } else {
        Fail("Не удалось прочитать FLASH");
    }
    return OpResult;
}

bool TFenkThread::WriteBlock(std::uint32_t address, const std::uint8_t* data, std::uint32_t n) {
    OpResult = false;
    std::uint8_t request[kWriteBlockRequestLength];
    if (!BuildWriteBlockRequest(address, data, n, request)) return false;
    std::uint8_t reply[kWriteBlockReplyLength] = {};
    if (Exchange(request, sizeof request, reply, sizeof reply) && ParseWriteBlockReply(reply)) {
        OpResult = true;
    } else {
        Fail("Не удалось записать FLASH адрес " + std::to_string(address));
    }
    return OpResult;
}

bool TFenkThread::ReadAppSum() {
    OpResult = false;
    std::uint8_t request[kSimpleRequestLength];
    BuildSimpleRequest('S', request);
    std::uint8_t reply[kAppSumReplyLength] = {};
    if (Exchange(request, sizeof request, reply, sizeof reply) && ParseAppSumReply(reply, AppSum)) {
        OpResult = true;
    } else {
        Fail("Не удалось прочитать сумму приложения ...");
    }
    return OpResult;
}

bool TFenkThread::StartApp() {
    OpResult = false;
    std::uint8_t request[kSimpleRequestLength];
    BuildSimpleRequest('R', request);
    std::uint8_t reply[kSimpleReplyLength] = {};
    if (Exchange(request, sizeof request, reply, sizeof reply) && CheckReply(reply, sizeof reply, 'R')) {
        OpResult = true;
    } else {
        Fail("Не удалось выполнить запуск приложения ...");
    }
    return OpResult;
}

bool TFenkThread::SendRestart() {
    OpResult = false;
    std::uint8_t request[modbus::kWriteSingleLength];
    modbus::BuildWriteSingleRequest(RestartAdr.load(std::memory_order_relaxed), modbus::RestartRegister,
                                    modbus::RestartGuard, request);
    std::uint8_t reply[modbus::kWriteSingleLength] = {};
    // A Modbus reply fails the link's boot-loader sum test; what counts is
    // that the bytes that came echo the request.
    Exchange(request, sizeof request, reply, sizeof reply);
    if (std::memcmp(reply, request, sizeof request) == 0) {
        OpResult = true;
    } else {
        Fail("Не удалось выполнить MODBUS команду ...");
    }
    return OpResult;
}

bool TFenkThread::RunUpdate() {
    std::uint32_t n = ImageLength;
    // A last block shorter than the boot loader takes would leave a broken
    // application behind, so such an image is refused before anything is written.
    if (n == 0 || n > kApplicationSize || (n % kBlockSize != 0 && n % kBlockSize < kMinBlock)) return false;
    Progress = static_cast<int>(n);
    text = "Выполняется обновление ПО ...";
    Synchronize([this] { view->StartProgress(text, Progress); });
    std::uint32_t address = ApplicationAddress;
    std::uint32_t done = 0;
    bool ok = true;
    while (n > 0) {
        if (CancelRequest.load(std::memory_order_acquire)) {
            ok = false;
            break;
        }
        const std::uint32_t block = n < kBlockSize ? n : kBlockSize;
        if (!WriteBlock(address, Image + done, block)) {
            ok = false;
            break;
        }
        address += block;
        done += block;
        n -= block;
        Progress = static_cast<int>(done);
        Synchronize([this] { view->SetProgress(Progress); });
    }
    Progress = -1;
    Synchronize([this] { view->SetProgress(Progress); });
    return ok;
}

void TFenkThread::ServeRequests() {
    if (UpdateRequest.load(std::memory_order_acquire)) {
        const bool ok = RunUpdate();
        UpdateRequest.store(false, std::memory_order_release);
        Report(ok ? "Обновление ПО выполнено успешно ..." : "Не удалось обновить ПО ...", ok);
    }
    if (SumRequest.exchange(false, std::memory_order_acq_rel)) {
        if (!ReadAppSum())
            Report("Не удалось прочитать контрольную сумму ПО ...", false);
        else if (AppSum == 0)
            Report("Програмное обеспечение в норме !", true);
        else if (AppSum == -1)
            Report("Програмное обеспечение в контроллере отсутствует !", false);
        else  // an intact application sums to 0
            Report("Контрольная сумма ПО: 0x" + Hex8Text(static_cast<std::uint32_t>(AppSum)), false);
    }
    if (StartRequest.exchange(false, std::memory_order_acq_rel)) {
        const bool ok = StartApp();
        Report(ok ? "Приложение успешно запущено ..." : "Не удалось запустить приложение ...", ok);
    }
    if (RestartRequest.exchange(false, std::memory_order_acq_rel)) {
        const bool ok = SendRestart();
        Synchronize([this, ok] { view->ShowRestartResult(ok); });
    }
}

void TFenkThread::Work() {
    int FailCount = 0;
    while (!Terminated()) {
        if (!LinkOpen()) {
            if (Status.load() == TS_CONNECTED) {
                SetStatus(TS_PORT_OPEN);
                Synchronize([this] { view->DeviceLost(); });
            }
            return;
        }
        const std::uint32_t t0 = platform::TickCount();
        Pause(1);
        if (Status.load() == TS_CONNECTED) {
            if (Identify()) {
                Synchronize([this] { view->ShowInfo(OpResult, Info); });
            } else if (++FailCount > kMaxFailures) {
                SetStatus(TS_PORT_OPEN);
                Synchronize([this] { view->DeviceLost(); });
            }
        } else {
            FailCount = 0;
            if (Ping()) SetStatus(TS_CONNECTED);
        }
        // Termination is looked at between cycles only: a request under way,
        // an update included, is finished first.
        for (std::uint32_t elapsed = platform::TicksSince(t0); elapsed < kCycleMs;
             elapsed = platform::TicksSince(t0)) {
            ServeRequests();
            const std::uint32_t now = platform::TicksSince(t0);
            if (now < kCycleMs && Pause(kCycleMs - now)) break;
        }
    }
}

}  // namespace updater
