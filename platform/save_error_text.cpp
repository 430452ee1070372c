/*
 * Turns a save error code into message text, giving EINVAL its own wording and passing every other
 * code to SystemErrorText.
 */
#include "platform/save_error_text.h"

#include <cerrno>

#include "platform/error_text.h"

namespace platform {

std::string SaveErrorText(int error) {
    return error == EINVAL ? "not a regular file" : SystemErrorText(error);
}

}  // namespace platform
