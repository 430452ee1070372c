#include "device/valve_motion.h"

#include "protocol/register_map.h"

namespace monitor {

ValveMotion ValveMotionOf(const ValveEvidence& e) {
    if (e.code == modbus::kValveOpen) return ValveMotion::kOpen;
    if (e.code == modbus::kValveClosed) return ValveMotion::kClosed;
    if (e.code != modbus::kValveUnknown) return ValveMotion::kUnknown;
    if (e.command && *e.command <= 1) return *e.command == 1 ? ValveMotion::kClosing : ValveMotion::kOpening;
    if (e.alarmRelay) return ValveMotion::kClosing;
    if (e.lastEndClosed) return *e.lastEndClosed ? ValveMotion::kOpening : ValveMotion::kClosing;
    return ValveMotion::kUnknown;
}

const char* ValveMotionName(ValveMotion motion) {
    switch (motion) {
        case ValveMotion::kOpen: return "open";
        case ValveMotion::kClosed: return "closed";
        case ValveMotion::kOpening: return "opening";
        case ValveMotion::kClosing: return "closing";
        case ValveMotion::kUnknown: break;
    }
    return "unknown";
}

}  // namespace monitor
