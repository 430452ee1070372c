// Name handling of the socket layer. Only names that never reach the name
// service are used here, so no test sends anything beyond this machine.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace {

TEST(Socket, ParseIpv4TakesOnlyStrictDottedQuads) {
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t host;
    };
    const Case cases[] = {
        {"127.0.0.1", true, 0x7F000001u},       {"0.0.0.0", true, 0},
        {"192.168.1.254", true, 0xC0A801FEu},   {"255.255.255.255", true, 0xFFFFFFFFu},
        {"256.1.1.1", false, 0},                {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},                {" 1.2.3.4", false, 0},
        {"1.2.3.4 ", false, 0},                 {"gateway", false, 0},
        {"", false, 0},                         {"1111.2.3.4000000", false, 0},
        {"01.2.3.4", false, 0},                 {"1.2.3.04", false, 0},
        {"1..3.4", false, 0},                   {"1.2.3.", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // host is seeded and checked only on success, so a failed parse may leave it with any
        // value.
        std::uint32_t host = 12345;
        EXPECT_EQ(platform::ParseIpv4(c.text, host), c.ok);
        if (c.ok) {
            EXPECT_EQ(host, c.host);
        }
    }
}

TEST(Socket, ReservedAndMalformedNamesNeverReachTheNameService) {
    struct Case {
        std::string name;
        bool ok;
        std::uint32_t host;
    };
    // localhost and any name under it, in any case and with or without a trailing dot, resolve to
    // loopback. Names under invalid, blanks, control characters, an inner NUL and over-long names
    // fail with host not found.
    const Case cases[] = {
        {"10.0.0.7", true, 0x0A000007u},
        {"localhost", true, platform::kLoopbackHost},
        {"LocalHost.", true, platform::kLoopbackHost},
        {"gw.localhost", true, platform::kLoopbackHost},
        {"gateway.invalid", false, 0},
        {"Gateway.INVALID.", false, 0},
        {"invalid", false, 0},
        {"", false, 0},
        {"two words", false, 0},
        {"tab\there", false, 0},
        {std::string("nul\0byte.example", 16), false, 0},
        {std::string(300, 'a'), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t host = 0;
        // error starts at -1, so success must set it to 0 and failure to kErrorHostNotFound.
        int error = -1;
        EXPECT_EQ(platform::ResolveIpv4(c.name, host, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(error, 0);
        } else {
            EXPECT_EQ(error, platform::kErrorHostNotFound);
        }
    }
}

TEST(Socket, ErrorTextsNameTheirCause) {
    EXPECT_EQ(platform::SocketErrorText(platform::kErrorHostNotFound), "host not found");
    EXPECT_FALSE(platform::SocketErrorText(ECONNREFUSED).empty());
    // Different causes must give different texts.
    EXPECT_NE(platform::SocketErrorText(ECONNREFUSED), platform::SocketErrorText(EADDRNOTAVAIL));
}

}  // namespace
