// The serial line an in-process stand-in controller serves in a test: on
// POSIX a pseudo-terminal it makes itself; on Windows, which has none, the
// device side of a null-modem COM pair (support/com_pair.h), the client
// opening the other end. The pair is held for the whole test program.
#pragma once
#include <string>

#include "sim/simulator.h"
#ifdef _WIN32
#include "support/com_pair.h"
#endif

namespace simtest {

#ifdef _WIN32
inline testsupport::ComPairLease& ProgramComPair() {
    static testsupport::ComPairLease pair;
    return pair;
}
#endif

// Sets `config` to serve the serial line.
inline sim::SimulatorConfig& UseSerialLine(sim::SimulatorConfig& config) {
#ifdef _WIN32
    config.kind = sim::SimulatorConfig::Kind::kCom;
    config.comPort = ProgramComPair().deviceNumber();
#else
    config.kind = sim::SimulatorConfig::Kind::kPty;
#endif
    return config;
}

// What a client opens to reach a simulator's serial line.
inline std::string SerialLinePath(const sim::Simulator& simulator) {
#ifdef _WIN32
    static_cast<void>(simulator);
    return ProgramComPair().names().port;
#else
    return simulator.PtyPath();
#endif
}

}  // namespace simtest
