// Cuts the byte stream the controller receives into request frames: Modbus
// RTU requests and boot-loader requests. A Modbus length comes from the
// function code; a boot-loader request ('@' and a command letter the boot
// loader knows) has the fixed length of its command and must add up to 0. A
// line that falls silent settles whatever is left (an unknown function is
// taken whole if its CRC is right, garbage is dropped). Never reads outside
// its buffer, whatever comes in.
//
// Both kinds are framed in either mode: a master that talks to the wrong one
// only gets no answer. A Modbus request to slave 64 ('@') with a function
// code equal to a command letter (user-defined codes, which the controller
// does not serve) is taken for a boot-loader request.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

enum class FrameKind { kModbus, kBootLoader };

class RequestFramer {
public:
    // Function 16 with the largest byte count the frame can state.
    static constexpr std::size_t kMaxFrame = 9 + 255;
    // What is held at most; older bytes go first. A master waits for each
    // reply, so real traffic never comes near it.
    static constexpr std::size_t kMaxBuffered = 4096;
    // Well above the 3.5 character times of Modbus at any usual speed, and
    // above the scheduling jitter of a loaded test machine.
    static constexpr std::uint32_t kDefaultSilenceMs = 20;

    explicit RequestFramer(std::uint32_t silenceMs = kDefaultSilenceMs) : silenceMs_(silenceMs) {}

    // Bytes that came in at tick `now` (ms).
    void Feed(std::span<const std::uint8_t> bytes, std::uint32_t now);

    // Takes the next whole request out of the stream into `request`. `now`
    // tells whether the line has been silent long enough to settle an
    // incomplete frame or one of unknown length.
    bool Next(std::vector<std::uint8_t>& request, std::uint32_t now);
    // The same, telling which kind of request it is.
    bool Next(std::vector<std::uint8_t>& request, std::uint32_t now, FrameKind& kind);

    // Milliseconds until silence settles the waiting bytes (0: due now), or
    // -1 when nothing waits.
    int MsUntilSilence(std::uint32_t now) const;

    void Reset() { buffer_.clear(); }
    std::size_t Buffered() const { return buffer_.size(); }
    // Bytes thrown away as not belonging to any request.
    std::uint64_t Dropped() const { return dropped_; }

private:
    void Consume(std::size_t count);
    void Drop(std::size_t count);  // Consume, counted as garbage
    bool Silent(std::uint32_t now) const;

    std::vector<std::uint8_t> buffer_;
    std::uint32_t lastByteAt_ = 0;
    std::uint32_t silenceMs_;
    std::uint64_t dropped_ = 0;
};

}  // namespace sim
