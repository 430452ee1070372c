// The system's own message for an errno value, and the short reason the
// programs give when a port or a connection does not open or is lost.
#pragma once
#include <string>

namespace platform {

// Thread-safe (strerror_r); in the language of the process locale.
std::string SystemErrorText(int err);

// Why a serial device or a gateway connection did not open, or went away,
// in the programs' own words ("устройство отсутствует", "занято другой
// программой", "соединение отклонено", ...): the codes a user can act on
// by their meaning, any other code by the system's message. Takes errno
// values and the name-lookup codes of platform/socket.h.
std::string LinkErrorReason(int err);

}  // namespace platform
