// The Windows side of support/pty_pair.h: a virtual null-modem pair of COM
// ports standing in for a serial line. The code under test opens the "port
// under test" by its name (path(), "COM101") or number; the test plays the
// device on the other end through a LinkSettings of its own.
//
// The pairs come from the test run: BRENVOLT_COM_PAIRS lists them as
// "COM101:COM102,COM103:COM104" (port under test, then device side);
// scripts/windows.sh joins two Linux pseudo-terminals with socat for each and
// maps them into Wine. Tests run in parallel, so a pair is taken for one
// PtyPair at a time through a system-wide named mutex; a test that finds every
// pair taken waits, bounded. Without pairs the constructor throws, which fails
// the test with the reason.
//
// What a null-modem pair cannot do that a pseudo-terminal master can: see the
// port's line settings or modem lines, or hang the line up. Tests of those
// skip themselves on Windows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com_names.h"
#include "platform/serial_port.h"
#include "platform/tick.h"
#include "support/system_lock.h"

namespace testsupport {

struct ComPairNames {
    std::string port;    // the port under test: "COM101"
    std::string device;  // the device side: "COM102"
};

// The pairs of this run, from BRENVOLT_COM_PAIRS; empty when it names none.
inline std::vector<ComPairNames> ComPairsOfThisRun() {
    std::vector<ComPairNames> pairs;
    const char* text = std::getenv("BRENVOLT_COM_PAIRS");
    if (!text) return pairs;
    const std::string all = text;
    std::size_t from = 0;
    while (from < all.size()) {
        std::size_t end = all.find(',', from);
        if (end == std::string::npos) end = all.size();
        const std::string item = all.substr(from, end - from);
        const std::size_t colon = item.find(':');
        int a = 0, b = 0;
        if (colon != std::string::npos && platform::ParseComName(item.substr(0, colon), &a) &&
            platform::ParseComName(item.substr(colon + 1), &b))
            pairs.push_back({"COM" + std::to_string(a), "COM" + std::to_string(b)});
        from = end + 1;
    }
    return pairs;
}

// The pairs this process holds. A mutex already owned by the thread is
// granted again, so two PtyPairs of one test would otherwise share a pair.
struct ComPairsHeld {
    std::mutex lock;
    std::set<std::string> ports;
    static ComPairsHeld& Get() {
        static ComPairsHeld held;
        return held;
    }
};

// One pair taken for as long as this object lives, with the bytes a previous
// test left on it thrown away. Neither end is held open.
class ComPairLease {
public:
    // Takes a free pair, waiting at most `waitMs` for one.
    explicit ComPairLease(std::uint32_t waitMs = 120000) {
        const std::vector<ComPairNames> pairs = ComPairsOfThisRun();
        if (pairs.empty())
            throw std::runtime_error("no null-modem COM pairs: BRENVOLT_COM_PAIRS is not set (scripts/windows.sh test sets it)");
        const std::uint32_t start = platform::TickCount();
        while (!Take(pairs)) {
            if (platform::TicksSince(start) >= waitMs)
                throw std::runtime_error("every null-modem COM pair stayed taken by other tests");
            platform::SleepMs(20);
        }
        for (const std::string* end : {&names_.port, &names_.device}) {
            platform::SerialPort port;
            if (port.Open(*end)) port.Purge(true, true);
        }
    }
    ~ComPairLease() {
        ReleaseSystemLock(lock_);
        ComPairsHeld& held = ComPairsHeld::Get();
        std::lock_guard<std::mutex> guard(held.lock);
        held.ports.erase(names_.port);
    }
    ComPairLease(const ComPairLease&) = delete;
    ComPairLease& operator=(const ComPairLease&) = delete;

    const ComPairNames& names() const { return names_; }
    int portNumber() const { return Number(names_.port); }
    int deviceNumber() const { return Number(names_.device); }

private:
    static int Number(const std::string& name) {
        int n = 0;
        platform::ParseComName(name, &n);
        return n;
    }
    bool Take(const std::vector<ComPairNames>& pairs) {
        ComPairsHeld& held = ComPairsHeld::Get();
        std::lock_guard<std::mutex> guard(held.lock);
        for (const ComPairNames& pair : pairs) {
            if (held.ports.count(pair.port)) continue;
            void* lock = TryTakeSystemLock("brenvolt-com-pair-" + pair.port);
            if (lock) {
                lock_ = lock;
                names_ = pair;
                held.ports.insert(pair.port);
                return true;
            }
        }
        return false;
    }

    void* lock_ = nullptr;
    ComPairNames names_;
};

// A pair with its device side open for the test to play the device.
class PtyPair {
public:
    PtyPair() {
        if (!device_.Open(lease_.names().device) || !device_.Configure({}))
            throw std::runtime_error("cannot open the device side " + lease_.names().device + ": error " +
                                     std::to_string(device_.error()));
        // A read waits up to 10 ms for the first byte, then returns what came.
        platform::SerialTimeouts t;
        t.readInterval = platform::SerialTimeouts::kNoWait;
        t.readTotalMultiplier = platform::SerialTimeouts::kNoWait;
        t.readTotalConstant = 10;
        t.writeTotalConstant = 5000;
        device_.SetTimeouts(t);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // The name the code under test opens: "COM101".
    const std::string& path() const { return lease_.names().port; }
    // Its COM number: 101.
    int number() const { return lease_.portNumber(); }
    const std::string& deviceName() const { return lease_.names().device; }

    // Writes all of `bytes` to the port's input.
    bool Send(const std::string& bytes) {
        std::size_t done = 0;
        return device_.Write(bytes.data(), bytes.size(), &done) && done == bytes.size();
    }

    // What the port sent: up to `count` bytes, waiting at most `limitMs`.
    std::string Receive(std::size_t count, std::uint32_t limitMs = 5000) {
        std::string got;
        const std::uint32_t start = platform::TickCount();
        while (got.size() < count && platform::TicksSince(start) < limitMs) {
            char buf[4096];
            std::size_t n = 0;
            if (!device_.Read(buf, std::min(sizeof buf, count - got.size()), &n)) break;
            got.append(buf, n);
        }
        return got;
    }

private:
    ComPairLease lease_;
    platform::SerialPort device_;
};

}  // namespace testsupport
