// The system's own message for an errno value, what such a code means, and
// the short reason the programs give when a port or a connection does not
// open or is lost.
#pragma once
#include <string>

namespace platform {

// Thread-safe; in the language of the process locale (on Windows, of the
// user's system messages for codes kept as kSystemErrorBase + code).
std::string SystemErrorText(int err);

#ifdef _WIN32
// A Windows error code (GetLastError, WSAGetLastError) as the errno value of
// the same meaning where the programs act on that meaning (missing, busy, no
// access, refused, ...), else kept as kSystemErrorBase + the code, so one
// error member holds either and the text is still the system's own.
inline constexpr int kSystemErrorBase = 0x20000;
int ErrnoFromSystemError(unsigned long code);
#endif

// What an error code means to someone who can act on it. Each caller words
// the kinds in its own way; a code of no such meaning is kOther, for the
// system's own message. Takes errno values and the name-lookup codes of
// platform/socket.h.
enum class ErrorKind {
    kOther,
    kMissing,         // no such device
    kGoneWhileOpen,   // input/output error: an adapter pulled while open
    kBusy,            // held by another program (its lock included)
    kNoAccess,
    kBadName,
    kNotSerial,       // opened, but not a serial port
    kRefused,         // a connection refused
    kUnreachable,     // host or network down or out of reach
    kNoAnswer,        // timed out
    kNotConnected,
    kConnectionLost,  // reset, aborted, broken pipe
    kNoLocalAddress,
    kHostNotFound,
    kNameServiceDown,
};
ErrorKind ClassifyError(int err);

// Why a serial device or a gateway connection did not open, or went away,
// in the programs' own words ("устройство отсутствует", "занято другой
// программой", "соединение отклонено", ...): the codes a user can act on
// by their meaning, any other code by the system's message. Takes errno
// values and the name-lookup codes of platform/socket.h.
std::string LinkErrorReason(int err);

}  // namespace platform
