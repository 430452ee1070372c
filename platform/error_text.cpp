// What error codes mean, and the programs' own words for link errors, the
// same on every system.
#include "platform/error_text.h"

#include <cerrno>

#include "platform/socket.h"

namespace platform {

// Errno values and the name-lookup codes of platform/socket.h share one switch, so the lookup
// codes must differ from every errno listed, or a duplicate case would not compile.
ErrorKind ClassifyError(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return ErrorKind::kMissing;
        case EIO:
            return ErrorKind::kGoneWhileOpen;
        case EBUSY:
#if EWOULDBLOCK != EAGAIN
        // EWOULDBLOCK equals EAGAIN on many systems, and a duplicate case label would not compile,
        // hence the guard.
        case EWOULDBLOCK:
#endif
        // A file lock refused without waiting reports EAGAIN or EWOULDBLOCK, so those read as
        // kBusy like EBUSY.
        case EAGAIN:  // the lock another program holds
            return ErrorKind::kBusy;
        case EACCES:
            return ErrorKind::kNoAccess;
        case EINVAL:
            return ErrorKind::kBadName;
        case ENOTTY:
            return ErrorKind::kNotSerial;
        case ECONNREFUSED:
            return ErrorKind::kRefused;
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ENETDOWN:
#ifdef EHOSTDOWN
        case EHOSTDOWN:
#endif
            return ErrorKind::kUnreachable;
        case ETIMEDOUT:
            return ErrorKind::kNoAnswer;
        case ENOTCONN:
            return ErrorKind::kNotConnected;
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE:
            return ErrorKind::kConnectionLost;
        case EADDRNOTAVAIL:
            return ErrorKind::kNoLocalAddress;
        case kErrorHostNotFound:
            return ErrorKind::kHostNotFound;
        case kErrorTryAgain:
        case kErrorNoRecovery:
            return ErrorKind::kNameServiceDown;
        default:
            return ErrorKind::kOther;
    }
}

std::string LinkErrorReason(int err) {
    // kMissing and kGoneWhileOpen share one wording. Every kind named below returns its own text.
    switch (ClassifyError(err)) {
        case ErrorKind::kMissing:
        case ErrorKind::kGoneWhileOpen:
            return "устройство отсутствует";
        case ErrorKind::kBusy:
            return "занято другой программой";
        case ErrorKind::kNoAccess:
            return "нет доступа: добавьте пользователя в группу dialout";
        case ErrorKind::kBadName:
            return "неверное имя порта";
        case ErrorKind::kNotSerial:
            return "не последовательный порт";
        case ErrorKind::kRefused:
            return "соединение отклонено";
        case ErrorKind::kUnreachable:
            return "узел недоступен";
        case ErrorKind::kNoAnswer:
            return "нет ответа";
        case ErrorKind::kNotConnected:
            return "соединение закрыто";
        case ErrorKind::kConnectionLost:
            return "соединение разорвано";
        case ErrorKind::kNoLocalAddress:
            return "локальный адрес недоступен";
        case ErrorKind::kHostNotFound:
            return "адрес не найден";
        case ErrorKind::kNameServiceDown:
            return "служба имён недоступна";
        case ErrorKind::kOther:
            break;
    }
    // Only kOther reaches this line, so a code such as ENOSPC gives the system's message in the
    // process locale.
    return SystemErrorText(err);
}

}  // namespace platform
