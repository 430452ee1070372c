// The line worker's loop: requests in, replies out at their time, faults
// applied, sessions ended and dropped.
#include "sim/line_worker.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/tick.h"
#include "protocol/modbus_frames.h"
#include "sim/flash_memory.h"

namespace sim {

namespace {

// Two boot loaders answering at once drive the line together: the receiver
// reads their bytes OR-ed, and since two transmitters never keep in step to
// the bit, the frame that results never passes its check, even when the two
// replies were the same (two pings, two confirmed blocks).
void Collide(std::span<std::uint8_t> ored) {
    if (!ored.empty() && BootSum(ored) == 0) ored.back() ^= 0xFFu;
}

}  // namespace

void Simulator::LineWorker::Execute() {
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> request;
    FrameKind kind;
    std::string lastFailure;  // said once, not every pass
    while (!Terminated()) {
        in.clear();
        const WaitResult result = endpoint_.Wait(Timeout(platform::TickCount()), in);
        if (Terminated()) break;
        if (result.failed) {
            if (endpoint_.LastError() != lastFailure) sim_.Log(endpoint_.LastError());
            lastFailure = endpoint_.LastError();
            platform::SleepMs(100);  // a broken endpoint must not spin the processor
            continue;
        }
        lastFailure.clear();
        const std::uint32_t now = platform::TickCount();
        if (result.sessionEnded) EndSession();
        TakeBytes(in, now);
        while (framer_.Next(request, now, kind)) HandleRequest(request, kind, now);
        SendDue();
        sim_.SaveState();
    }
}

int Simulator::LineWorker::Timeout(std::uint32_t now) const {
    int timeout = framer_.MsUntilSilence(now);
    const auto earliest = [&timeout](int due) {
        if (due >= 0) timeout = timeout < 0 ? due : std::min(timeout, due);
    };
    if (!replies_.empty()) {
        const auto left = static_cast<std::int32_t>(replies_.front().due - now);
        earliest(left > 0 ? left : 0);
    }
    earliest(sim_.MsUntilFlashSave());
    return timeout;
}

void Simulator::LineWorker::TakeBytes(const std::vector<std::uint8_t>& in, std::uint32_t now) {
    if (in.empty() || deaf_) return;
    framer_.Feed(in, now);
}

void Simulator::LineWorker::HandleRequest(const std::vector<std::uint8_t>& request, FrameKind kind,
                                      std::uint32_t now) {
    ++sim_.requestsSeen_;
    std::array<std::uint8_t, std::max(protocol::kMaxReplyLength, kBootMaxReply)> reply{};
    std::size_t length = 0;
    bool modeChanged = false;
    {
        std::lock_guard<std::mutex> lock(sim_.mutex_);
        std::vector<bool> bootLoader;
        for (const Unit& unit : sim_.units_) bootLoader.push_back(unit.controller->InBootLoader());
        if (kind == FrameKind::kBootLoader) {
            // Boot-loader frames carry no address: every controller in its
            // boot loader carries the request out and answers at once.
            std::size_t answers = 0;
            std::array<std::uint8_t, kBootMaxReply> own{};
            for (std::size_t i = 0; i < bootLoaders_.size(); ++i) {
                if (sim_.units_[i].muted) continue;
                bootLoaders_[i].SetRefuseWrites(sim_.units_[i].refuseBlocks);
                const std::size_t n = bootLoaders_[i].Handle(request, own);
                if (n == 0) continue;
                for (std::size_t k = 0; k < n; ++k) reply[k] |= own[k];
                length = std::max(length, n);
                ++answers;
            }
            if (answers > 1) Collide(std::span(reply).first(length));
        } else {
            // Every controller hears the request; only the addressed one
            // answers (a broadcast is carried out by all, answered by none).
            std::array<std::uint8_t, protocol::kMaxReplyLength> own{};
            for (std::size_t i = 0; i < slaves_.size(); ++i) {
                if (sim_.units_[i].muted) continue;
                const std::size_t n = slaves_[i].Handle(request, own);
                if (n > 0 && length == 0) {
                    std::copy_n(own.begin(), n, reply.begin());
                    length = n;
                    if (sim_.units_[i].badCrc) reply[n - 1] = static_cast<std::uint8_t>(~reply[n - 1]);
                }
            }
        }
        for (std::size_t i = 0; i < bootLoader.size(); ++i)
            modeChanged = modeChanged || sim_.units_[i].controller->InBootLoader() != bootLoader[i];
    }
    // After a restart or a start, whatever follows on the line is for the other side.
    if (modeChanged) framer_.Reset();
    if (length == 0) return;

    std::vector<std::uint8_t> bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(length));
    const Faults::Outcome outcome = faults_.Shape(bytes);
    if (!outcome.send) bytes.clear();
    // On a paced line the request takes its own time on the wire before the
    // controller has all of it; the client handed it over at once.
    const std::uint32_t baud = sim_.config_.baud;
    const std::uint32_t requestMs =
        baud == 0 ? 0 : static_cast<std::uint32_t>((request.size() * 10'000 + baud / 2) / baud);
    if (outcome.send || outcome.dropSession)
        replies_.push_back(Reply{now + requestMs + outcome.delayMs, std::move(bytes), outcome.dropSession});
}

void Simulator::LineWorker::SendDue() {
    while (!replies_.empty() && !Terminated()) {
        const std::uint32_t now = platform::TickCount();
        if (static_cast<std::int32_t>(now - replies_.front().due) < 0) return;
        Reply reply = std::move(replies_.front());
        replies_.pop_front();
        if (!reply.bytes.empty()) SendPaced(reply.bytes);
        if (reply.dropAfter) {
            DropSession();
            return;
        }
    }
}

void Simulator::LineWorker::SendPaced(std::span<const std::uint8_t> bytes) {
    const std::uint32_t baud = sim_.config_.baud;
    if (baud == 0) {
        endpoint_.Send(bytes);
        return;
    }
    // Each byte leaves when the line would have finished sending it: ten
    // bit times (start, eight data, stop) apiece.
    using namespace std::chrono;
    const auto byteTime = nanoseconds(10'000'000'000LL / baud);
    const auto start = steady_clock::now();
    for (std::size_t i = 0; i < bytes.size() && !Terminated(); ++i) {
        std::this_thread::sleep_until(start + byteTime * static_cast<long long>(i + 1));
        if (!endpoint_.Send(bytes.subspan(i, 1))) return;
    }
}

void Simulator::LineWorker::DropSession() {
    replies_.clear();
    framer_.Reset();
    if (endpoint_.DropSession())
        EndSession();
    else
        deaf_ = true;
}

void Simulator::LineWorker::EndSession() {
    framer_.Reset();
    replies_.clear();
    faults_.NewSession();
    deaf_ = false;
    ++sim_.sessionsEnded_;
}

}  // namespace sim
