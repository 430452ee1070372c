/*
 * Parses and checks the link options of a command line. TakeOptionValue takes an option's value
 * from "--name=VALUE" or from the next word. TakeLinkOption checks that value's range and stores
 * it in an optional field of LinkOptions. LinkChoiceFits and ScanRangeFits then check the whole
 * line, and ApplyLinkOptions copies only the fields that were set onto a LinkSettings. Each
 * failing step returns false with its message in `error`.
 */
#include "transport/link_options.h"

namespace transport {

bool ParseOptionNumber(std::string_view text, std::uint32_t max, std::uint32_t& value) {
    // Eleven or more digits can never fit a 32-bit max. The limit also keeps the 64-bit sum small:
    // ten nines, 9999999999, is far inside uint64.
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The check runs on the 64-bit sum, so "4294967296" with max 65535 is refused instead of
    // wrapping to 0.
    if (v > max) return false;
    // `value` is written only here, so every false return leaves it as it was.
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool IsLinkOption(std::string_view name) {
    // This matches the bare name only, so a caller must cut "--com=3" at the '=' before asking.
    return name == "--com" || name == "--tcp" || name == "--timeout" || name == "--from" || name == "--to";
}

bool TakeOptionValue(const std::vector<std::string>& args, std::size_t& i, std::size_t eq, std::string& value,
                     std::string& error) {
    const std::string& arg = args[i];
    // With eq == npos, substr returns the whole argument as the name.
    const std::string name = arg.substr(0, eq);
    if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
    } else if (i + 1 < args.size() && (args[i + 1].size() < 2 || args[i + 1][0] != '-')) {
        // A next word shorter than two characters counts as a value, even "-". The pre-increment
        // moves the caller's index past the word taken: for {"--com", "3"}, i goes from 0 to 1.
        value = args[++i];
    } else if (i + 1 < args.size()) {
        // The next word is an option (or "--"): this one's value is missing.
        // A value that does begin with '-' can still be given as --name=VALUE.
        error = name + " needs a value, not the option " + args[i + 1];
        return false;
    } else {
        error = name + " needs a value";
        return false;
    }
    return true;
}

bool TakeLinkOption(std::string_view name, const std::string& value, LinkOptions& o, std::string& error) {
    std::uint32_t number = 0;
    if (name == "--com") {
        // The parser accepts "0", so the lower bound is checked here.
        if (!ParseOptionNumber(value, 255, number) || number < 1) {
            error = "--com: a port number from 1 to 255";
            return false;
        }
        o.comPort = static_cast<std::int32_t>(number);
    } else if (name == "--tcp") {
        const std::size_t colon = value.find(':');
        // A second colon is refused, so an IPv6 text such as "::1" fails here.
        if (colon != std::string::npos && value.find(':', colon + 1) != std::string::npos) {
            error = "--tcp: HOST[:PORT] with an IPv4 address or a host name";
            return false;
        }
        // Without a colon, substr(0, npos) takes the whole value as the host.
        const std::string host = value.substr(0, colon);
        // No host name starts with '-': that is an option taken for a host.
        if (host.empty() || host[0] == '-' || host.find_first_of(" \t") != std::string::npos) {
            error = "--tcp: a host is needed, as HOST or HOST:PORT";
            return false;
        }
        // With no port given, tcpPort stays empty and ApplyLinkOptions keeps the stored port.
        if (colon != std::string::npos) {
            if (!ParseOptionNumber(value.substr(colon + 1), 65535, number) || number < 1) {
                error = "--tcp: a port from 1 to 65535 after the colon";
                return false;
            }
            o.tcpPort = static_cast<std::uint16_t>(number);
        }
        // The host is stored last, so a bad port leaves `o` untouched.
        o.tcpHost = host;
    } else if (name == "--timeout") {
        if (!ParseOptionNumber(value, 5000, number) || number < 10) {
            error = "--timeout: milliseconds from 10 to 5000";
            return false;
        }
        o.timeoutMs = number;
    } else if (name == "--from" || name == "--to") {
        if (!ParseOptionNumber(value, 247, number) || number < 1) {
            error = std::string(name) + ": a Modbus address from 1 to 247";
            return false;
        }
        (name == "--from" ? o.scanFrom : o.scanTo) = static_cast<std::uint8_t>(number);
    } else {
        error = "unknown option " + std::string(name);
        return false;
    }
    return true;
}

bool LinkChoiceFits(const LinkOptions& o, std::string& error) {
    // Fails only when both are set; either one alone, or neither, passes.
    if (!o.comPort || !o.tcpHost) return true;
    error = "--com and --tcp exclude each other";
    return false;
}

bool ScanRangeFits(const LinkOptions& o, std::string& error) {
    // Equal bounds pass and scan a single address.
    if (o.scanFrom <= o.scanTo) return true;
    error = "scan: --from " + std::to_string(o.scanFrom) + " lies above --to " + std::to_string(o.scanTo);
    return false;
}

void ApplyLinkOptions(const LinkOptions& o, LinkSettings& p) {
    if (o.comPort) {
        p.type = LinkSettings::kCom;
        p.comPort = *o.comPort;
    }
    // This is applied after --com, so it would win if both were set; LinkChoiceFits refuses that
    // case.
    if (o.tcpHost) {
        p.type = LinkSettings::kTcp;
        p.tcpAddress = *o.tcpHost;
        if (o.tcpPort) p.tcpPort = *o.tcpPort;
    }
    // An absent --timeout keeps the stored time-out.
    if (o.timeoutMs) p.timeout = *o.timeoutMs;
}

}  // namespace transport
