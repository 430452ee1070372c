/*
 * Turns a save failure's errno into user text, reading EINVAL as "not a regular file" and leaving
 * every other code to the system text.
 */
#include "tools/save_error_text.h"

#include <cerrno>

#include "platform/error_text.h"

namespace tools {

std::string SaveErrorText(int error) {
    return error == EINVAL ? "not a regular file" : platform::SystemErrorText(error);
}

}  // namespace tools
