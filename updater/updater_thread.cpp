#include "updater/updater_thread.h"

#include <algorithm>
#include <cstring>

#include "protocol/device_constants.h"
#include "protocol/boot_frames.h"
#include "protocol/modbus_frames.h"
#include "protocol/register_map.h"
#include "platform/tick.h"
#include "firmware/update_checks.h"

namespace updater {

namespace {

const char kUpdateDone[] = "Обновление ПО выполнено успешно ...";
const char kUpdateFailed[] = "Не удалось обновить ПО ...";
const char kDamaged[] = "ПО повреждено: повторите обновление.";

// A flash address as the user may look it up: in hex, and in decimal as the
// debug window's text gives it.
std::string AddressText(std::uint32_t address) {
    return "0x" + protocol::Hex8Text(address) + " (" + std::to_string(address) + ")";
}

// Why a block write failed, from what came back.
std::string BlockFault(bool linkOpen, bool exchanged, const std::uint8_t (&reply)[protocol::kWriteBlockReplyLength]) {
    if (!linkOpen) return "связь с устройством потеряна";
    if (exchanged) {
        if (!protocol::CheckReply(reply, sizeof reply, 'F')) return "неверный ответ загрузчика";
        return "загрузчик отказал в записи блока";
    }
    // A reply that came whole but failed the sum is in the buffer; a missing
    // or short one left it as it was.
    if (std::any_of(std::begin(reply), std::end(reply), [](std::uint8_t b) { return b != 0; }))
        return "ответ загрузчика искажён";
    return "нет ответа от загрузчика";
}

}  // namespace

UpdaterThread::UpdaterThread(IUpdaterView* v, const transport::LinkSettings& params, platform::ISyncDispatcher* dispatcher)
    : transport::LinkThread(params, "Fenk.log", transport::DeviceLink::ReplyCheck::Sum8, dispatcher), view_(v) {}

UpdaterThread::~UpdaterThread() { TerminateAndWait(); }

bool UpdaterThread::QueueUpdate(const std::uint8_t* bytes, std::uint32_t n) {
    if (updateRequest_.load(std::memory_order_acquire) || !bytes || n > kImageCapacity || n < kMinQueuedImage)
        return false;
    std::memcpy(image_, bytes, n);
    imageLength_ = n;
    cancelRequest_.store(false, std::memory_order_relaxed);
    updateRequest_.store(true, std::memory_order_release);
    Wake();
    return true;
}

void UpdaterThread::RequestSum() {
    sumRequest_.store(true, std::memory_order_release);
    Wake();
}

void UpdaterThread::RequestStart() {
    startRequest_.store(true, std::memory_order_release);
    Wake();
}

void UpdaterThread::RequestRestart(std::uint8_t modbusAdr) {
    restartAdr_.store(modbusAdr, std::memory_order_relaxed);
    restartRequest_.store(true, std::memory_order_release);
    Wake();
}

void UpdaterThread::CancelUpdate() { cancelRequest_.store(true, std::memory_order_release); }

void UpdaterThread::ShowStatus(transport::LinkStatus status) { view_->ShowStatus(status); }

void UpdaterThread::ShowStatusNote(transport::LinkStatus status, const std::string& note) { view_->ShowStatusNote(status, note); }

void UpdaterThread::ShowDebugText(const std::string& t) { view_->AddDebugText(t); }

bool UpdaterThread::Exchange(const std::uint8_t* request, std::uint16_t requestLength, std::uint8_t* reply,
                           std::uint16_t replyLength) {
    return link_ && link_->Exchange(request, requestLength, reply, replyLength, 0);
}

void UpdaterThread::Fail(const std::string& t) {
    text_ = t;
    PostText(text_);
}

void UpdaterThread::Report(const std::string& t, bool ok) {
    text_ = t;
    Synchronize([this, ok] { view_->ShowResult(text_, ok); });
}

bool UpdaterThread::Ping() {
    opResult = false;
    std::uint8_t request[protocol::kSimpleRequestLength];
    protocol::BuildSimpleRequest('A', request);
    std::uint8_t reply[protocol::kSimpleReplyLength] = {};
    opResult = Exchange(request, sizeof request, reply, sizeof reply) && protocol::CheckReply(reply, sizeof reply, 'A');
    return opResult;
}

bool UpdaterThread::Identify() {
    opResult = false;
    std::uint8_t request[protocol::kIdentifyRequestLength];
    protocol::BuildIdentifyRequest(request);
    std::uint8_t reply[protocol::kIdentifyReplyLength] = {};
    if (Exchange(request, sizeof request, reply, sizeof reply) && protocol::ParseIdentifyReply(reply, info)) {
        opResult = true;
    } else {
        Fail("Не удалось прочитать FLASH");
    }
    return opResult;
}

bool UpdaterThread::WriteBlock(std::uint32_t address, const std::uint8_t* data, std::uint32_t n) {
    opResult = false;
    std::uint8_t request[protocol::kWriteBlockRequestLength];
    if (!protocol::BuildWriteBlockRequest(address, data, n, request)) return false;
    std::uint8_t reply[protocol::kWriteBlockReplyLength] = {};
    const bool exchanged = Exchange(request, sizeof request, reply, sizeof reply);
    if (exchanged && protocol::ParseWriteBlockReply(reply)) {
        opResult = true;
    } else {
        blockFault_ = BlockFault(LinkOpen(), exchanged, reply);
        Fail("Не удалось записать FLASH адрес " + std::to_string(address));
    }
    return opResult;
}

bool UpdaterThread::ReadAppSum() {
    opResult = false;
    std::uint8_t request[protocol::kSimpleRequestLength];
    protocol::BuildSimpleRequest('S', request);
    std::uint8_t reply[protocol::kAppSumReplyLength] = {};
    if (Exchange(request, sizeof request, reply, sizeof reply) && protocol::ParseAppSumReply(reply, appSum)) {
        opResult = true;
    } else {
        Fail("Не удалось прочитать сумму приложения ...");
    }
    return opResult;
}

bool UpdaterThread::StartApp() {
    opResult = false;
    std::uint8_t request[protocol::kSimpleRequestLength];
    protocol::BuildSimpleRequest('R', request);
    std::uint8_t reply[protocol::kSimpleReplyLength] = {};
    if (Exchange(request, sizeof request, reply, sizeof reply) && protocol::CheckReply(reply, sizeof reply, 'R')) {
        opResult = true;
    } else {
        Fail("Не удалось выполнить запуск приложения ...");
    }
    return opResult;
}

bool UpdaterThread::SendRestart() {
    opResult = false;
    std::uint8_t request[protocol::kWriteSingleLength];
    protocol::BuildWriteSingleRequest(restartAdr_.load(std::memory_order_relaxed), protocol::RestartRegister,
                                    protocol::RestartGuard, request);
    std::uint8_t reply[protocol::kWriteSingleLength] = {};
    // A Modbus reply fails the link's boot-loader sum test; what counts is
    // that the bytes that came echo the request.
    Exchange(request, sizeof request, reply, sizeof reply);
    if (std::memcmp(reply, request, sizeof request) == 0) {
        opResult = true;
    } else {
        Fail("Не удалось выполнить MODBUS команду ...");
    }
    return opResult;
}

std::uint32_t UpdaterThread::ReadSerial() {
    const std::uint8_t slave = restartAdr_.load(std::memory_order_relaxed);
    // Nobody answers a broadcast: asking would only cost a time-out.
    if (slave == 0) return 0;
    std::uint8_t request[protocol::kReadRequestLength];
    protocol::BuildReadRequest(slave, protocol::kReadHoldingRegisters, protocol::SerNumLo, 2, request);
    std::uint8_t reply[protocol::ReadReplyLength(2)] = {};
    // As with the restart, the link's boot-loader sum test fails a Modbus
    // reply; its own CRC is what decides.
    Exchange(request, sizeof request, reply, sizeof reply);
    if (!protocol::CheckReadAnswer(reply, request)) return 0;
    const auto reg = [&](int i) { return static_cast<std::uint32_t>(reply[3 + 2 * i] << 8 | reply[4 + 2 * i]); };
    static_assert(protocol::SerNumHi == protocol::SerNumLo + 1);
    return reg(1) << 16 | reg(0);
}

bool UpdaterThread::RunUpdate() {
    std::uint32_t n = imageLength_;
    updateFault_.clear();
    updateStarted_ = false;
    // A last block shorter than the boot loader takes would leave a broken
    // application behind, so such an image is refused before anything is written.
    if (n == 0) {
        updateFault_ = "Нет образа ПО: ничего не записано.";
        return false;
    }
    updateFault_ = firmware::ImageFitError(n);
    if (!updateFault_.empty()) {
        updateFault_ += ": ничего не записано.";
        return false;
    }
    const std::uint32_t blocks = (n + kBlockSize - 1) / kBlockSize;
    updateStarted_ = true;
    progress_ = static_cast<int>(n);
    text_ = "Выполняется обновление ПО ...";
    Synchronize([this] { view_->StartProgress(text_, progress_); });
    std::uint32_t address = protocol::ApplicationAddress;
    std::uint32_t done = 0;
    bool ok = true;
    while (n > 0) {
        const std::uint32_t number = done / kBlockSize + 1;
        if (cancelRequest_.load(std::memory_order_acquire)) {
            updateFault_ = "Обновление прервано перед блоком " + std::to_string(number) + " из " +
                          std::to_string(blocks) + ".";
            ok = false;
            break;
        }
        const std::uint32_t block = n < kBlockSize ? n : kBlockSize;
        if (!WriteBlock(address, image_ + done, block)) {
            updateFault_ = "Ошибка записи блока " + std::to_string(number) + " из " + std::to_string(blocks) +
                          ", адрес " + AddressText(address) + ": " + blockFault_ + ".";
            ok = false;
            break;
        }
        address += block;
        done += block;
        n -= block;
        progress_ = static_cast<int>(done);
        Synchronize([this] { view_->SetProgress(progress_); });
    }
    progress_ = -1;
    Synchronize([this] { view_->SetProgress(progress_); });
    if (!ok)
        updateFault_ += "\nЗаписано " + std::to_string(done) + " байт из " + std::to_string(imageLength_) + ".";
    return ok;
}

bool UpdaterThread::ReadAppSumAfterUpdate(int attempts) {
    for (int i = 0; i < attempts && LinkOpen(); ++i)
        if (ReadAppSum()) return true;
    return false;
}

std::string UpdaterThread::UpdateOutcome(bool written, bool& verified) {
    verified = false;
    if (!written) {
        // Nothing was written when the image was refused before the first block.
        if (updateStarted_) {
            // The check tells whether the blocks that did go in left the
            // application whole (a refused last block may still have been
            // programmed) or broken.
            const bool read = ReadAppSumAfterUpdate(1);
            SetApplication(read && appSum == 0 ? ApplicationState::kIntact : ApplicationState::kIncomplete);
            if (application == ApplicationState::kIncomplete)
                updateFault_ += " ПО в устройстве записано не полностью: повторите обновление.";
        }
        return std::string(kUpdateFailed) + "\n" + updateFault_;
    }
    if (!ReadAppSumAfterUpdate(kVerifyAttempts)) {
        SetApplication(ApplicationState::kUnknown);
        return "ПО записано, но не проверено ...\nНе удалось прочитать контрольную сумму ПО: проверьте ПО "
               "командой «Проверить ПО в устройстве ...».";
    }
    if (appSum != 0) {
        SetApplication(ApplicationState::kIncomplete);
        return std::string(kUpdateFailed) + "\nПроверка после записи: контрольная сумма ПО 0x" +
               protocol::Hex8Text(static_cast<std::uint32_t>(appSum)) + " вместо 0.";
    }
    SetApplication(ApplicationState::kIntact);
    verified = true;
    return std::string(kUpdateDone) + "\nПО записано и проверено: контрольная сумма в норме.";
}

void UpdaterThread::SetApplication(ApplicationState state) {
    if (application == state) return;
    application = state;
    Synchronize([this, state] { view_->ShowApplication(state); });
}

void UpdaterThread::StartConnection() { SetApplication(ApplicationState::kUnknown); }

bool UpdaterThread::CheckApplication() {
    // A read is safe to repeat: one lost reply does not leave it unknown.
    if (!ReadAppSum() && !(LinkOpen() && ReadAppSum())) return false;
    ShowApplicationSum();
    return true;
}

void UpdaterThread::ShowApplicationSum() {
    // Anything but 0 is no intact application: -1 when not even its record
    // is there (erased, or an update broke off before writing it).
    SetApplication(appSum == 0 ? ApplicationState::kIntact : ApplicationState::kIncomplete);
}

std::string UpdaterThread::StartFault() {
    // The boot loader starts only an intact application; whether that is
    // what kept it from starting, the checksum tells.
    if (LinkOpen() && CheckApplication() && appSum != 0)
        return "В устройстве нет целого ПО (контрольная сумма не 0): повторите обновление.";
    if (!LinkOpen()) return "Связь с устройством потеряна.";
    return "Загрузчик не ответил на команду запуска.";
}

void UpdaterThread::ServeRequests() {
    if (updateRequest_.load(std::memory_order_acquire)) {
        bool verified = false;
        const std::string outcome = UpdateOutcome(RunUpdate(), verified);
        updateRequest_.store(false, std::memory_order_release);
        // As the report finds it: whether the update is written and checked
        // (the checksum read behind it succeeded either way).
        opResult = verified;
        Report(outcome, verified);
    }
    if (sumRequest_.exchange(false, std::memory_order_acq_rel)) {
        // A read is safe to repeat. One whose reply is lost is asked once
        // more at once, so a line that loses every other reply does not lose
        // it every time behind the cycle's Identify.
        if (!ReadAppSum() && !(LinkOpen() && ReadAppSum())) {
            Report("Не удалось прочитать контрольную сумму ПО ...", false);
        } else {
            ShowApplicationSum();
            opResult = true;
            // The first lines are the ones the journal and its readers know;
            // the second says what the sum means.
            if (appSum == 0)
                Report("Програмное обеспечение в норме !", true);
            else if (appSum == -1)  // no valid record: erased, or its start not yet written
                Report(std::string("Програмное обеспечение в контроллере отсутствует !\n") + kDamaged, false);
            else  // an intact application sums to 0
                Report("Контрольная сумма ПО: 0x" + protocol::Hex8Text(static_cast<std::uint32_t>(appSum)) + "\n" + kDamaged,
                       false);
        }
    }
    if (startRequest_.exchange(false, std::memory_order_acq_rel)) {
        const bool started = StartApp();
        if (started) SetApplication(ApplicationState::kRunning);
        opResult = started;
        Report(started ? "Приложение успешно запущено ..." : "Не удалось запустить приложение ...\n" + StartFault(),
               started);
    }
    if (restartRequest_.exchange(false, std::memory_order_acq_rel)) {
        const std::uint32_t serial = ReadSerial();
        const bool ok = SendRestart();
        // The address counts once the application answered there, to the
        // read or to the restart; the boot loader that comes up is its.
        const std::uint8_t address = serial != 0 || ok ? restartAdr_.load(std::memory_order_relaxed) : 0;
        Synchronize([this, ok, address, serial] {
            view_->ShowController(address, serial);
            view_->ShowRestartResult(ok);
        });
    }
}

void UpdaterThread::Work() {
    int FailCount = 0;
    while (!Terminated()) {
        if (!LinkOpen()) {
            if (status_.load() == transport::LinkStatus::kConnected) {
                SetStatus(transport::LinkStatus::kPortOpen);
                Synchronize([this] { view_->DeviceLost(); });
            }
            return;
        }
        const std::uint32_t t0 = platform::TickCount();
        Pause(1);
        if (status_.load() == transport::LinkStatus::kConnected) {
            if (Identify()) {
                Synchronize([this] { view_->ShowInfo(opResult, info); });
            } else if (++FailCount > kMaxFailures) {
                SetStatus(transport::LinkStatus::kPortOpen);
                Synchronize([this] { view_->DeviceLost(); });
                // Another controller may answer next; a started application
                // is what the boot loader's silence is expected from.
                if (application != ApplicationState::kRunning) SetApplication(ApplicationState::kUnknown);
            }
        } else {
            FailCount = 0;
            if (Ping()) {
                // Checked before the window hears of the boot loader, so a
                // half-written application never looks healthy, not even
                // for a cycle.
                if (!CheckApplication() && application == ApplicationState::kRunning)
                    SetApplication(ApplicationState::kUnknown);
                SetStatus(transport::LinkStatus::kConnected);
            }
        }
        // Termination is looked at between cycles only: a request under way,
        // an update included, is finished first. The requests get their turn
        // in every cycle, also when the poll took all of it (a time-out of
        // 500 ms or more with a silent boot loader).
        for (;;) {
            ServeRequests();
            const std::uint32_t now = platform::TicksSince(t0);
            if (now >= kCycleMs || Pause(kCycleMs - now)) break;
        }
    }
}

}  // namespace updater
