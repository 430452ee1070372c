// The system's message for an error on Windows: errno values through the C
// library, Windows codes through the system's message table.
#include "platform/error_text.h"

#include <winsock2.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/win32_text.h"

namespace platform {

// Codes of a meaning the programs act on become the errno of that meaning, so ClassifyError and
// LinkErrorReason work the same on both systems. Other codes are shifted by kSystemErrorBase so
// that SystemErrorText can still ask the system's table for them.
int ErrnoFromSystemError(unsigned long code) {
    switch (code) {
        // Zero stays zero, so "no error" is never turned into kSystemErrorBase.
        case 0: return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_UNIT:
            return ENOENT;
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_NOT_READY:
            return ENODEV;
        // EIO reads as kGoneWhileOpen.
        case ERROR_GEN_FAILURE:  // an adapter pulled while open
        case ERROR_OPERATION_ABORTED:
            return EIO;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        // EBUSY reads as kBusy, the reason given when another program holds the port.
        case ERROR_LOCK_VIOLATION:
        case ERROR_BUSY:
            return EBUSY;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
        case ERROR_BAD_PATHNAME:
            return EINVAL;
        case ERROR_DIRECTORY:
            return EISDIR;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_NOT_SUPPORTED:
        // ENOTTY reads as kNotSerial.
        case ERROR_INVALID_FUNCTION:
            return ENOTTY;
        case ERROR_SEM_TIMEOUT:
            return ETIMEDOUT;
        case WSAEWOULDBLOCK: return EWOULDBLOCK;
        case WSAEINPROGRESS: return EINPROGRESS;
        case WSAEALREADY: return EALREADY;
        case WSAENOTSOCK: return ENOTSOCK;
        case WSAEINTR: return EINTR;
        case WSAEINVAL: return EINVAL;
        case WSAEACCES: return EACCES;
        case WSAEADDRINUSE: return EADDRINUSE;
        case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
        case WSAENETDOWN: return ENETDOWN;
        case WSAENETUNREACH: return ENETUNREACH;
        case WSAEHOSTUNREACH:
        // Both codes map to EHOSTUNREACH, so both read as kUnreachable.
        case WSAEHOSTDOWN:
            return EHOSTUNREACH;
        case WSAECONNABORTED: return ECONNABORTED;
        case WSAECONNRESET: return ECONNRESET;
        case WSAENOTCONN:
        // A socket shut down reads as not connected.
        case WSAESHUTDOWN:
            return ENOTCONN;
        case WSAETIMEDOUT: return ETIMEDOUT;
        case WSAECONNREFUSED: return ECONNREFUSED;
        case WSAEISCONN: return EISCONN;
        case WSAENOBUFS: return ENOBUFS;
        case WSAEMFILE: return EMFILE;
        // For example, code 1000 becomes 0x203E8 (132072), which SystemErrorText turns back into
        // 1000.
        default: return kSystemErrorBase + static_cast<int>(code);
    }
}

std::string SystemErrorText(int err) {
    // Values at or above the base hold a Windows code and are looked up in the system's message
    // table.
    if (err >= kSystemErrorBase) {
        wchar_t* text = nullptr;
        // The allocate flag makes the call fill text with a buffer it owns, which is then freed
        // with LocalFree. IGNORE_INSERTS keeps messages with placeholders from reading missing
        // arguments, and language 0 lets the system choose.
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                           FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, static_cast<DWORD>(err - kSystemErrorBase), 0,
                                       reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::string message = n > 0 ? WideToUtf8({text, n}) : std::string();
        if (text) LocalFree(text);
        // The system's messages end in a full stop and a line break.
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                    message.back() == '.'))
            message.pop_back();
        // A code with no message still gives a text, such as "error 1000".
        if (message.empty()) message = "error " + std::to_string(err - kSystemErrorBase);
        return message;
    }
    // The C library has no texts for the socket errno values (100 and up).
    switch (err) {
        case EADDRINUSE: return "Address already in use";
        case EADDRNOTAVAIL: return "Cannot assign requested address";
        case EALREADY: return "Operation already in progress";
        case ECONNABORTED: return "Software caused connection abort";
        case ECONNREFUSED: return "Connection refused";
        case ECONNRESET: return "Connection reset by peer";
        case EHOSTUNREACH: return "No route to host";
        case EINPROGRESS: return "Operation now in progress";
        case EISCONN: return "Transport endpoint is already connected";
        case ELOOP: return "Too many levels of symbolic links";
        case ENETDOWN: return "Network is down";
        case ENETUNREACH: return "Network is unreachable";
        case ENOBUFS: return "No buffer space available";
        case ENOTCONN: return "Transport endpoint is not connected";
        case ENOTSOCK: return "Socket operation on non-socket";
        case ETIMEDOUT: return "Connection timed out";
        // In this C library EWOULDBLOCK differs from EAGAIN, so it needs its own text.
        case EWOULDBLOCK: return "Resource temporarily unavailable";
        default: break;
    }
    char buffer[256] = {};
    // Any other value gets the C library's message, cut to 255 bytes.
    strerror_s(buffer, sizeof buffer, err);
    return buffer;
}

}  // namespace platform
