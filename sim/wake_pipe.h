// A pipe that lets any thread wake a worker sleeping in poll().
#pragma once

namespace sim {

class WakePipe {
public:
    WakePipe() = default;
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    bool Open();       // false: errno tells why
    int ReadFd() const { return read_; }
    void Wake();       // any thread; never blocks
    void Drain();      // the waiting thread, after poll reported ReadFd

private:
    int read_ = -1;
    int write_ = -1;
};

}  // namespace sim
