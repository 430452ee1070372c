// When a controller that answered is taken as lost, the same rule for the
// monitor's poll thread and the bridge's line poller.
#pragma once

namespace device {

// Failed reads that take a controller as lost, unless it answered as many
// reads in a row in between. Six at the monitor's 500 ms cycle: three
// seconds of silence, or a line that loses every other reply.
inline constexpr int kLostAfterFailures = 6;

// A line that keeps losing replies is as good as lost, even though some
// still arrive; a run of `lostAfter` answers in a row forgives the failures
// before it.
class LostCounter {
public:
    explicit LostCounter(int lostAfter = kLostAfterFailures) : lostAfter_(lostAfter < 1 ? 1 : lostAfter) {}

    // A failed read; true exactly once, on the failure that takes the
    // controller as lost.
    bool Failed() {
        answersInRow_ = 0;
        return ++failures_ == lostAfter_;
    }

    // A read that was answered: a lost controller is back at once.
    void Answered() {
        if (Lost() || ++answersInRow_ >= lostAfter_) Reset();
    }

    // Taken as lost since the last answer.
    bool Lost() const { return failures_ >= lostAfter_; }

    // A new start (the link opened again): nothing counted.
    void Reset() {
        failures_ = 0;
        answersInRow_ = 0;
    }

    int LostAfter() const { return lostAfter_; }

private:
    int lostAfter_;
    int failures_ = 0;
    int answersInRow_ = 0;
};

}  // namespace device
