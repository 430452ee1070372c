// The reasons the programs give for a port or a connection that does not
// open or is lost: the codes a user can act on by their meaning, the rest by
// the system's own message.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <winsock2.h>
#endif

#include <cerrno>
#include <string>

#include "platform/error_text.h"
#include "platform/socket.h"

namespace {

TEST(LinkErrorReasonTest, CodesAUserCanActOnAreNamedByTheirMeaning) {
    const struct {
        int err;
        const char* reason;
    } cases[] = {
        {ENOENT, "устройство отсутствует"},
        {ENODEV, "устройство отсутствует"},
        {ENXIO, "устройство отсутствует"},
        {EIO, "устройство отсутствует"},
        {EBUSY, "занято другой программой"},
        {EWOULDBLOCK, "занято другой программой"},
        {EACCES, "нет доступа: добавьте пользователя в группу dialout"},
        {EINVAL, "неверное имя порта"},
        {ENOTTY, "не последовательный порт"},
        {ECONNREFUSED, "соединение отклонено"},
        {EHOSTUNREACH, "узел недоступен"},
        {ENETUNREACH, "узел недоступен"},
        {ETIMEDOUT, "нет ответа"},
        {ENOTCONN, "соединение закрыто"},
        {ECONNRESET, "соединение разорвано"},
        {EADDRNOTAVAIL, "локальный адрес недоступен"},
        {platform::kErrorHostNotFound, "адрес не найден"},
        {platform::kErrorTryAgain, "служба имён недоступна"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::LinkErrorReason(c.err), c.reason) << "errno " << c.err;
}

TEST(LinkErrorReasonTest, OtherCodesGiveTheSystemsMessage) {
    EXPECT_EQ(platform::LinkErrorReason(EMFILE), platform::SystemErrorText(EMFILE));
    EXPECT_FALSE(platform::LinkErrorReason(EMFILE).empty());
}

#ifdef _WIN32
// Winsock's codes for a connection that ends or does not come up turn into
// the errno values the link acts on (a reset must not read as a close).
TEST(SystemErrorTest, WinsockCodesForALostOrRefusedConnection) {
    const struct {
        unsigned long wsa;
        int err;
    } cases[] = {
        {WSAECONNRESET, ECONNRESET},   {WSAECONNABORTED, ECONNABORTED}, {WSAENOTCONN, ENOTCONN},
        {WSAESHUTDOWN, ENOTCONN},      {WSAETIMEDOUT, ETIMEDOUT},       {WSAECONNREFUSED, ECONNREFUSED},
        {WSAEHOSTUNREACH, EHOSTUNREACH}, {WSAENETUNREACH, ENETUNREACH}, {WSAEWOULDBLOCK, EWOULDBLOCK},
        {WSAEINPROGRESS, EINPROGRESS}, {WSAENOTSOCK, ENOTSOCK},         {WSAEADDRINUSE, EADDRINUSE},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::ErrnoFromSystemError(c.wsa), c.err) << "WSA code " << c.wsa;
}
#endif

}  // namespace
