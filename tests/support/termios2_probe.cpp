// Apart from the tests: <asm/termbits.h> and glibc's <termios.h> cannot share
// a translation unit.
#include "support/termios2_probe.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace testsupport {

bool KernelHasTermios2() {
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return true;  // nothing to ask: assume the usual kernel
    termios2 t{};
    const bool refused = ::ioctl(fd, TCGETS2, &t) != 0 && errno == ENOSYS;
    ::close(fd);
    return !refused;
}

}  // namespace testsupport
