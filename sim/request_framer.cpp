// Request framing for the stand-in controller: Modbus and boot-loader requests.
#include "sim/request_framer.h"

#include <algorithm>

#include "protocol/modbus_frames.h"
#include "sim/boot_loader.h"

namespace sim {

namespace {

constexpr std::size_t kUnknownLength = 0;

// What the frame at the start of the buffer is, when its first two bytes tell.
struct Shape {
    std::size_t length = kUnknownLength;  // 0: the function has no known length
    bool headerMissing = false;           // the length is known only once more bytes have come
    FrameKind kind = FrameKind::kModbus;
};

Shape FrameShape(std::span<const std::uint8_t> buffer) {
    Shape shape;
    if (buffer[0] == kBootRequestMark) {
        if (const std::size_t length = BootRequestLength(buffer[1])) {
            shape.length = length;
            shape.kind = FrameKind::kBootLoader;
            return shape;
        }
    }
    switch (buffer[1]) {
        case protocol::kReadHoldingRegisters:
        case protocol::kReadInputRegisters:
        case protocol::kWriteSingleRegister:
            shape.length = 8;
            break;
        case protocol::kWriteMultipleRegisters:
            if (buffer.size() < 7)
                shape.headerMissing = true;
            else
                shape.length = 9 + std::size_t{buffer[6]};
            break;
        default:
            break;
    }
    return shape;
}

bool Intact(std::span<const std::uint8_t> frame, FrameKind kind) {
    return kind == FrameKind::kBootLoader ? BootSum(frame) == 0 : protocol::HasValidCRC(frame);
}

}  // namespace

void RequestFramer::Feed(std::span<const std::uint8_t> bytes, std::uint32_t now) {
    if (bytes.empty()) return;
    lastByteAt_ = now;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    if (buffer_.size() > kMaxBuffered) Drop(buffer_.size() - kMaxBuffered);
}

void RequestFramer::Consume(std::size_t count) {
    count = std::min(count, buffer_.size());
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
}

void RequestFramer::Drop(std::size_t count) {
    dropped_ += std::min(count, buffer_.size());
    Consume(count);
}

bool RequestFramer::Silent(std::uint32_t now) const { return now - lastByteAt_ >= silenceMs_; }

bool RequestFramer::Next(std::vector<std::uint8_t>& request, std::uint32_t now) {
    FrameKind kind;
    return Next(request, now, kind);
}

bool RequestFramer::Next(std::vector<std::uint8_t>& request, std::uint32_t now, FrameKind& kind) {
    const bool silent = Silent(now);
    // Every pass either returns or drops at least one byte.
    while (!buffer_.empty()) {
        if (buffer_.size() < 2) {
            if (silent) Drop(buffer_.size());
            return false;
        }
        const std::span<const std::uint8_t> view(buffer_);
        const Shape shape = FrameShape(view);

        if (shape.length != kUnknownLength || shape.headerMissing) {
            if (shape.length != kUnknownLength && view.size() >= shape.length) {
                if (Intact(view.first(shape.length), shape.kind)) {
                    request.assign(view.begin(), view.begin() + static_cast<std::ptrdiff_t>(shape.length));
                    kind = shape.kind;
                    Consume(shape.length);
                    return true;
                }
                // Not a frame from here: look for one a byte further on.
                Drop(1);
                continue;
            }
            // Incomplete. Once the line is quiet it never will be; a real
            // frame may still hide behind its first byte.
            if (!silent) return false;
            Drop(1);
            continue;
        }

        // A function of unknown length ends where the line falls silent.
        if (silent) {
            if (view.size() <= kMaxFrame && protocol::HasValidCRC(view)) {
                request.assign(view.begin(), view.end());
                kind = FrameKind::kModbus;
                buffer_.clear();
                return true;
            }
            Drop(1);
            continue;
        }
        if (view.size() > kMaxFrame) {
            Drop(1);
            continue;
        }
        return false;
    }
    return false;
}

int RequestFramer::MsUntilSilence(std::uint32_t now) const {
    if (buffer_.empty()) return -1;
    const std::uint32_t quiet = now - lastByteAt_;
    return quiet >= silenceMs_ ? 0 : static_cast<int>(silenceMs_ - quiet);
}

}  // namespace sim
