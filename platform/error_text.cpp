// The programs' own words for link errors, the same on every system.
#include "platform/error_text.h"

#include <cerrno>

#include "platform/socket.h"

namespace platform {

std::string LinkErrorReason(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case EIO:  // an adapter pulled while open
            return "устройство отсутствует";
        case EBUSY:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EAGAIN:  // the lock another program holds
            return "занято другой программой";
        case EACCES:
            return "нет доступа: добавьте пользователя в группу dialout";
        case EINVAL:
            return "неверное имя порта";
        case ENOTTY:
            return "не последовательный порт";
        case ECONNREFUSED:
            return "соединение отклонено";
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ENETDOWN:
#ifdef EHOSTDOWN
        case EHOSTDOWN:
#endif
            return "узел недоступен";
        case ETIMEDOUT:
            return "нет ответа";
        case ENOTCONN:
            return "соединение закрыто";
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE:
            return "соединение разорвано";
        case EADDRNOTAVAIL:
            return "локальный адрес недоступен";
        case kErrorHostNotFound:
            return "адрес не найден";
        case kErrorTryAgain:
        case kErrorNoRecovery:
            return "служба имён недоступна";
        default:
            return SystemErrorText(err);
    }
}

}  // namespace platform
