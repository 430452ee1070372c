// The parts of the serial port that are the same on every system.
#include "platform/serial_port.h"

#include <cerrno>

namespace platform {

SerialPort::~SerialPort() { Close(); }

bool SerialPort::IsGoneError(int err) { return err == EIO || err == ENXIO || err == ENODEV; }

bool SerialPort::Fail(int err) {
    error_ = err;
    return false;
}

bool SerialPort::FailTransfer(int err) {
    if (IsGoneError(err)) gone_ = true;
    return Fail(err);
}

}  // namespace platform
