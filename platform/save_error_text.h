// Why an output file could not be put in place, in a program's message.
#pragma once
#include <string>

namespace platform {

// For an error of platform::SaveFileAtomically: a FIFO, a device or a socket
// named as the output is "not a regular file" (the system's text for its
// code would say "Invalid argument"); any other code the system's own text.
std::string SaveErrorText(int error);

}  // namespace platform
