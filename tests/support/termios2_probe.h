// Whether the kernel the tests run on (or the emulator in front of it: qemu's
// user mode answers ENOSYS) sets a serial line through termios2, the only way
// to a rate without a kernel code such as 56000.
#pragma once

namespace testsupport {

bool KernelHasTermios2();

}  // namespace testsupport
