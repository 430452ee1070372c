// The parts of the socket layer that are the same on every system: dotted
// quads, the bounded name lookup, error texts.
#include "platform/socket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/error_text.h"
#include "platform/name_lookup.h"

namespace platform {
namespace {

bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// True when `name` is `domain` itself or lies under it ("a.b.invalid").
bool InDomain(std::string_view name, std::string_view domain) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (AsciiEqualNoCase(name, domain)) return true;
    return name.size() > domain.size() && name[name.size() - domain.size() - 1] == '.' &&
           AsciiEqualNoCase(name.substr(name.size() - domain.size()), domain);
}

// The outcome of one name lookup, shared by the thread that runs it and the
// caller, who may stop waiting for it.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool found = false;
    std::uint32_t host = 0;
    int error = 0;
};

// Lookups still running, abandoned ones included. A name server that never
// answers must not pile up threads: past this many, a lookup fails at once.
std::atomic<int> runningLookups{0};
constexpr int kMaxRunningLookups = 4;

void RunLookup(const std::string& name, Lookup& out) {
    std::uint32_t host = 0;
    int error = 0;
    const bool found = LookupIpv4(name, host, error);
    std::lock_guard<std::mutex> lock(out.mutex);
    out.found = found;
    out.host = host;
    out.error = error;
    out.finished = true;
    out.done.notify_all();
}

}  // namespace

bool ParseIpv4(std::string_view text, std::uint32_t& host) {
    if (text.empty() || text.size() > 15) return false;
    // Four decimal parts of 0..255, without leading zeros (as inet_pton reads them).
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t at = 0;
    while (parts < 4) {
        std::size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        const std::size_t digits = end - at;
        if (digits == 0 || digits > 3 || (digits > 1 && text[at] == '0')) return false;
        std::uint32_t part = 0;
        for (std::size_t i = at; i < end; ++i) part = part * 10 + static_cast<std::uint32_t>(text[i] - '0');
        if (part > 255) return false;
        value = value << 8 | part;
        ++parts;
        if (parts < 4) {
            if (end >= text.size() || text[end] != '.') return false;
            at = end + 1;
        } else if (end != text.size()) {
            return false;
        }
    }
    host = value;
    return true;
}

bool ResolveIpv4(std::string_view name, std::uint32_t& host, int& error) {
    error = 0;
    if (ParseIpv4(name, host)) return true;
    if (name.empty() || name.size() > 253) {
        error = kErrorHostNotFound;
        return false;
    }
    for (const char c : name) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) {
            error = kErrorHostNotFound;
            return false;
        }
    }
    if (InDomain(name, "invalid")) {
        error = kErrorHostNotFound;
        return false;
    }
    if (InDomain(name, "localhost")) {
        host = kLoopbackHost;
        return true;
    }
    // getaddrinfo cannot be cut short, so it runs on a thread of its own that
    // the caller may leave behind: the wait is bounded here, and a program
    // told to end is not held by a silent name server.
    if (runningLookups.load() >= kMaxRunningLookups) {
        error = kErrorTryAgain;
        return false;
    }
    auto lookup = std::make_shared<Lookup>();
    ++runningLookups;
    try {
        std::thread([lookup, z = std::string(name)] {
            RunLookup(z, *lookup);
            --runningLookups;
        }).detach();
    } catch (...) {
        // No thread to be had: look up here, unbounded, as a last resort.
        --runningLookups;
        RunLookup(std::string(name), *lookup);
    }
    std::unique_lock<std::mutex> lock(lookup->mutex);
    if (!lookup->done.wait_for(lock, std::chrono::milliseconds(kLookupLimitMs), [&] { return lookup->finished; })) {
        error = kErrorTryAgain;
        return false;
    }
    error = lookup->error;
    if (lookup->found) host = lookup->host;
    return lookup->found;
}

std::string SocketErrorText(int error) {
    switch (error) {
        case 0: return "no error";
        case kErrorHostNotFound: return "host not found";
        case kErrorTryAgain: return "name service temporarily unavailable";
        case kErrorNoRecovery: return "name service failure";
        default: break;
    }
    return SystemErrorText(error);
}

}  // namespace platform
