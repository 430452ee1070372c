// Faults the stand-in controller can put on the line for tests: lost,
// corrupted, short and late replies, and dropped connections.
//
// They act on the reply only: the request itself is carried out, as when a
// reply is lost on a real line after the device took the write. Boot-loader
// replies suffer them like Modbus replies do.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Faults {
public:
    // Adds one fault given as on the command line: "silent", "bad-crc",
    // "short", "delay:MS" (0..60000), "every-other", "every-other-poll",
    // "drop-after:N" (N >= 1), "fail-block:N" (N >= 1).
    // False, with `error` set and nothing changed, for anything else.
    bool Add(std::string_view kind, std::string& error);

    bool silent = false;       // no reply at all
    bool badCrc = false;       // the last CRC byte inverted
    bool shortReply = false;   // the last byte left off
    bool everyOther = false;   // the 2nd, 4th, ... reply of a session left off
    bool everyOtherPoll = false;  // the same for state polls (function 4) only
    std::uint32_t delayMs = 0; // every reply that late
    std::uint32_t dropAfter = 0;  // end the session after this many replies (0: never)
    // The reply to the N-th boot-loader block write of a session says
    // "refused" (status 0), the way a device whose flash failed to program
    // answers; like every fault here it leaves the write itself alone.
    std::uint32_t failBlock = 0;  // 0: never

    // What becomes of one reply the controller made.
    struct Outcome {
        bool send = true;
        std::uint32_t delayMs = 0;
        bool dropSession = false;  // after this reply (if sent) the session ends
    };
    // Counts the reply in the current session and corrupts or shortens
    // `reply` where a fault says so.
    Outcome Shape(std::vector<std::uint8_t>& reply);

    // A client went away: counting starts again for the next one.
    void NewSession() { replies_ = polls_ = blocks_ = 0; }

private:
    std::uint64_t replies_ = 0;
    std::uint64_t polls_ = 0;
    std::uint64_t blocks_ = 0;
};

}  // namespace sim
