/*
 * Maps a valve's reported code and its supporting evidence to a motion, and a motion to its state
 * name.
 */
#include "device/valve_motion.h"

#include "protocol/register_map.h"

namespace device {

ValveMotion ValveMotionOf(const ValveEvidence& e) {
    if (e.code == protocol::kValveOpen) return ValveMotion::kOpen;
    if (e.code == protocol::kValveClosed) return ValveMotion::kClosed;
    // Only the "unknown" code consults the evidence. Any other code that is neither open nor
    // closed gives kUnknown directly.
    if (e.code != protocol::kValveUnknown) return ValveMotion::kUnknown;
    // A command above 1 means neither open nor close, so it falls through to the weaker evidence.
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

}  // namespace device
