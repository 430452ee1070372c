// The stand-in controller's behaviour over time.
#include "sim/controller.h"

#include <algorithm>
#include <limits>

namespace sim {

namespace {

using namespace protocol;

// Means "no event pending". AdvanceTo clamps it down to the target, so it never becomes a real
// time.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
// Upper bound for a full stroke, whatever MotorTime is.
constexpr std::uint32_t kStrokeCapMs = 6000;

// Register fields are 16-bit, so a longer time reads as 65535 instead of wrapping.
std::uint16_t Saturate16(std::uint64_t value) {
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(value, 0xFFFF));
}

}  // namespace

// With motorTime 15000, 60% is 9000, which is capped to 6000, and index 1 gives 6300. With 5000
// the results are 3000 and 3150. With 0 the result is 0, raised to 1 so a stroke is never zero;
// StartDrive divides by it when rescaling.
std::uint32_t StrokeTimeMs(std::uint16_t motorTime, int valve) {
    std::uint32_t stroke = std::min<std::uint32_t>(motorTime * 3u / 5u, kStrokeCapMs);
    if (valve == 1) stroke = stroke * 21u / 20u;
    return std::max<std::uint32_t>(stroke, 1);
}

// One clock reading becomes the baseline for Update, and model time starts at 0. Each valve's
// stroke is sized from the initial motorTime, and every sensor starts in norm.
Controller::Controller(Clock clock, const ControllerSettings& settings)
    : clock_(std::move(clock)), lastTick_(clock_()), settings_(settings) {
    for (int i = 0; i < 2; ++i) valves_[i].stroke = StrokeTimeMs(settings_.motorTime, i);
    sensors_.fill(kSensorNormal);
}

// Only the 32-bit difference since the last call is used. This stays right across a wrap as long
// as calls come less than 2^32 ms apart: lastTick_ 0xFFFFFFF0 and tick 0x10 give 0x20 ms.
void Controller::Update() {
    const std::uint32_t tick = clock_();
    // Unsigned difference: correct across the wrap of the 32-bit tick.
    const std::uint32_t elapsed = tick - lastTick_;
    lastTick_ = tick;
    AdvanceTo(now_ + elapsed);
}

// Steps from event to event, so a long jump of the clock ends each travel and
// raises each alarm at the moment it would have happened.
void Controller::AdvanceTo(std::uint64_t target) {
    // Settles anything due at the current time before time moves.
    ProcessEvents();
    // Each pass either reaches the target or settles at least one event; the
    // bound only guards against a model fault turning into a hang.
    for (int guard = 0; now_ < target && guard < 100000; ++guard) {
        // Clamping keeps the step inside [now_, target]. kNever or a distant event stops at the
        // target, and an event already due gives a zero step that ProcessEvents then settles.
        const std::uint64_t next = std::clamp(NextEvent(), now_, target);
        Integrate(next - now_);
        now_ = next;
        ProcessEvents();
    }
    // Also brings now_ to the target if the guard ended the loop early.
    now_ = std::max(now_, target);
}

// Flood time accumulates, and alarms fire, only while the application runs, no cleaning is active
// and no alarm is raised.
bool Controller::SensorsArmed() const { return !bootLoader_ && !cleaning_ && !alarm_; }

std::uint64_t Controller::NextEvent() const {
    std::uint64_t next = kNever;
    for (const Valve& v : valves_) {
        if (v.dir == 0) continue;
        // Time left to the end position: the rest of the stroke when closing, the distance back to
        // 0 when opening.
        const std::uint64_t reach = now_ + (v.dir > 0 ? v.stroke - v.pos : v.pos);
        next = std::min({next, reach, v.driveCut});
    }
    if (SensorsArmed()) {
        // A flooded sensor that has not yet counted sensorTime schedules the moment it will.
        for (std::size_t i = 0; i < sensors_.size(); ++i)
            if (sensors_[i] == kSensorFlood && wetMs_[i] < settings_.sensorTime)
                next = std::min(next, now_ + (settings_.sensorTime - wetMs_[i]));
    }
    if (cleaning_) next = std::min(next, cleanEnd_);
    return next;
}

// Moves each driven valve by dt ms, clamped to 0..stroke, and adds dt to each flooded sensor's wet
// time while the sensors are armed.
void Controller::Integrate(std::uint64_t dt) {
    for (Valve& v : valves_) {
        if (v.dir > 0) v.pos = static_cast<std::uint32_t>(std::min<std::uint64_t>(v.pos + dt, v.stroke));
        if (v.dir < 0) v.pos = static_cast<std::uint32_t>(v.pos - std::min<std::uint64_t>(v.pos, dt));
    }
    if (SensorsArmed())
        for (std::size_t i = 0; i < sensors_.size(); ++i)
            if (sensors_[i] == kSensorFlood) wetMs_[i] += dt;
}

void Controller::ProcessEvents() {
    // Cleaning ends first, so the sensor check below sees the sensors armed again at the same
    // instant.
    if (cleaning_ && now_ >= cleanEnd_) cleaning_ = false;

    for (int i = 0; i < 2; ++i) {
        Valve& v = valves_[i];
        if (v.dir == 0) continue;
        // A drive stops at its end position or at driveCut, whichever comes first, and records the
        // time it took.
        const bool reached = v.dir > 0 ? v.pos >= v.stroke : v.pos == 0;
        if (!reached && now_ < v.driveCut) continue;
        StopDrive(i, true);
        // In turn mode, valve 2 starts only when valve 1's drive ends, in the direction of the
        // current valveCmd_.
        if (i == 0 && secondPending_) {
            secondPending_ = false;
            StartDrive(1, valveCmd_ ? 1 : -1);
        }
    }

    if (SensorsArmed()) {
        for (std::size_t i = 0; i < sensors_.size(); ++i) {
            // The first sensor over the limit raises the alarm. RaiseAlarm clears all wet times
            // and disarms the sensors, so the loop stops there. With sensorTime 0, a flooded
            // sensor alarms at the first check.
            if (sensors_[i] == kSensorFlood && wetMs_[i] >= settings_.sensorTime) {
                RaiseAlarm();
                break;
            }
        }
    }
}

bool Controller::StartDrive(int index, int dir) {
    Valve& v = valves_[index];
    if (settings_.motorTime == 0) {
        // A motor allowed no time at all never starts.
        v.dir = 0;
        return false;
    }
    // Recomputed here, so a MotorTime change reaches the stroke only when a drive next starts.
    const std::uint32_t stroke = StrokeTimeMs(settings_.motorTime, index);
    if (stroke != v.stroke) {
        // The valve keeps its physical place when the drive time changes.
        v.pos = static_cast<std::uint32_t>(std::uint64_t{v.pos} * stroke / v.stroke);
        v.stroke = stroke;
    }
    const std::uint32_t target = dir > 0 ? v.stroke : 0;
    // A valve already at its target neither moves nor changes its recorded time.
    if (v.pos == target) {
        v.dir = 0;
        return false;
    }
    v.dir = dir;
    v.driveStart = now_;
    // The motor is cut after motorTime ms even if the end has not been reached.
    v.driveCut = now_ + settings_.motorTime;
    return true;
}

// With record false, as on entering the boot loader or when holding valve 2 in turn mode, the
// earlier travel time is kept.
void Controller::StopDrive(int index, bool record) {
    Valve& v = valves_[index];
    if (record && v.dir != 0) {
        // A closing drive (dir > 0) records into closeMs, an opening one into openMs.
        const std::uint16_t took = Saturate16(now_ - v.driveStart);
        (v.dir > 0 ? v.closeMs : v.openMs) = took;
    }
    v.dir = 0;
}

void Controller::CommandValves(std::uint16_t target) {
    // Any nonzero target closes. WriteSetup admits only 0 and 1, and RaiseAlarm passes 1.
    const int dir = target ? 1 : -1;
    // A repeated target is ignored only while a drive in that direction, or the waiting valve 2,
    // is under way. With both valves at rest, the command runs again and StartDrive leaves them
    // where they stand.
    const bool underWay = valves_[0].dir == dir || valves_[1].dir == dir || secondPending_;
    if (valveCmd_ == target && underWay) return;
    valveCmd_ = target;
    secondPending_ = false;
    if (settings_.config0 & kConfigValvesInTurn) {
        // One motor at a time: valve 2 waits (where it stands) for valve 1.
        if (valves_[1].dir != 0) StopDrive(1, false);
        // If valve 1 is already at the target it does not move, so valve 2 starts at once instead
        // of waiting.
        if (StartDrive(0, dir))
            secondPending_ = true;
        else
            StartDrive(1, dir);
    } else {
        StartDrive(0, dir);
        StartDrive(1, dir);
    }
}

void Controller::RaiseAlarm() {
    alarm_ = true;
    alarmStart_ = now_;
    // Clearing all wet counts means a sensor still wet after StopAlarm needs another full
    // sensorTime.
    wetMs_.fill(0);
    CommandValves(1);
}

void Controller::StopAlarm() {
    alarm_ = false;
    // A sensor still wet counts afresh from now.
    wetMs_.fill(0);
}

// A valve in motion reads unknown, and so does one stopped between its ends by a motor cut or the
// boot loader.
std::uint16_t Controller::ValveCode(const Valve& v) {
    if (v.dir != 0) return kValveUnknown;
    if (v.pos == 0) return kValveOpen;
    if (v.pos == v.stroke) return kValveClosed;
    return kValveUnknown;  // stopped half-way
}

Controller::StateBlock Controller::StateRegs() {
    Update();
    StateBlock r{};
    // Whole seconds since the alarm began, rounded down.
    if (alarm_) r[AlarmSec] = Saturate16((now_ - alarmStart_) / 1000);
    // Rounded up: 1500 ms left reads 2, and 1 ms left still reads 1.
    if (cleaning_) r[CleanSec] = Saturate16((cleanEnd_ - now_ + 999) / 1000);
    r[Valve1State] = ValveCode(valves_[0]);
    r[Valve2State] = ValveCode(valves_[1]);
    for (std::size_t i = 0; i < sensors_.size(); ++i) r[Sensor1State + i] = sensors_[i];
    r[SoftVersion] = softVersion_;
    r[SoftCS] = softCS_;

    std::uint16_t inputs = 0;
    // End bits follow position alone, so a valve whose drive has just started still shows the end
    // it sits at.
    if (valves_[0].pos == 0) inputs |= kValve1OpenEnd;
    if (valves_[0].pos == valves_[0].stroke) inputs |= kValve1ClosedEnd;
    if (valves_[1].pos == 0) inputs |= kValve2OpenEnd;
    if (valves_[1].pos == valves_[1].stroke) inputs |= kValve2ClosedEnd;
    if (button_) inputs |= kButton;
    if (alarm_) inputs |= kAlarmRelay;
    // The alarm sounds for alarmTime minutes from its start: alarmTime 5 is 300000 ms, and 0 gives
    // no sound.
    const bool alarmSound = alarm_ && now_ - alarmStart_ < std::uint64_t{settings_.alarmTime} * 60000u;
    if (alarmSound || now_ < beepUntil_) inputs |= kBuzzerBit;
    r[Inputs] = inputs;

    r[Open1Ms] = valves_[0].openMs;
    r[Close1Ms] = valves_[0].closeMs;
    r[Open2Ms] = valves_[1].openMs;
    r[Close2Ms] = valves_[1].closeMs;
    return r;
}

Controller::SetupBlock Controller::SetupRegs() {
    Update();
    SetupBlock r{};
    r[ModbusAdr] = settings_.modbusAdr;
    r[ValveCmd] = valveCmd_;
    r[AlarmCmd] = alarm_ ? 1 : 0;
    r[CleanCmd] = cleaning_ ? 1 : 0;
    r[MotorTime] = settings_.motorTime;
    r[AlarmTime] = settings_.alarmTime;
    r[SensorTime] = settings_.sensorTime;
    r[CleanTime] = settings_.cleanTime;
    r[Config0] = settings_.config0;
    // Milliseconds of sound test left, or 0 once it has ended.
    r[BeepCmd] = now_ < beepUntil_ ? Saturate16(beepUntil_ - now_) : 0;
    // 21050042 splits into SerNumLo 12986 and SerNumHi 321.
    r[SerNumLo] = static_cast<std::uint16_t>(settings_.serialNumber & 0xFFFFu);
    r[SerNumHi] = static_cast<std::uint16_t>(settings_.serialNumber >> 16);
    return r;
}

// Bumps the generation only on a real change, so rewriting the same value does not prompt a save.
void Controller::SetSetting(std::uint16_t& field, std::uint16_t value) {
    if (field == value) return;
    field = value;
    ++settingsGeneration_;
}

WriteStatus Controller::WriteSetup(std::uint16_t first, std::span<const std::uint16_t> values) {
    Update();
    // The sum is taken in size_t, so a large `first` cannot wrap. An empty write is refused as an
    // address error.
    if (values.empty() || std::size_t{first} + values.size() > kSetupRegCount) return WriteStatus::kIllegalAddress;
    // First pass: check every value, so one refusal leaves the model untouched.
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint16_t v = values[i];
        switch (first + i) {
            case SerNumLo:
            case SerNumHi:
                return WriteStatus::kIllegalAddress;
            case ModbusAdr:
                if (v < 1 || v > 247) return WriteStatus::kIllegalValue;
                break;
            case ValveCmd:
            case CleanCmd:
                if (v > 1) return WriteStatus::kIllegalValue;
                break;
            case AlarmCmd:
                if (v != 0) return WriteStatus::kIllegalValue;
                break;
            default:
                break;
        }
    }
    // Second pass: apply the values in register order.
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint16_t v = values[i];
        switch (first + i) {
            case ModbusAdr: SetSetting(settings_.modbusAdr, v); break;
            case ValveCmd: CommandValves(v); break;
            // Only 0 gets this far, so every AlarmCmd write stops the alarm.
            case AlarmCmd: StopAlarm(); break;
            case CleanCmd:
                // Uses settings_.cleanTime as applied so far in this loop. A restart resets the
                // wet counts, and writing 0 ends cleaning at once.
                cleaning_ = v == 1;
                if (cleaning_) {
                    cleanEnd_ = now_ + std::uint64_t{settings_.cleanTime} * 1000u;
                    wetMs_.fill(0);
                }
                break;
            case MotorTime: SetSetting(settings_.motorTime, v); break;
            case AlarmTime: SetSetting(settings_.alarmTime, v); break;
            case SensorTime: SetSetting(settings_.sensorTime, v); break;
            case CleanTime: SetSetting(settings_.cleanTime, v); break;
            case Config0: SetSetting(settings_.config0, v); break;
            // Writing 0 puts beepUntil_ at now_, which silences the buzzer.
            case BeepCmd: beepUntil_ = now_ + v; break;
            default: break;
        }
    }
    // Settles at once what the write made due. For example, CleanCmd with CleanTime 0 ends
    // immediately, and a lowered SensorTime raises the alarm for a sensor already wet that long.
    ProcessEvents();
    return WriteStatus::kOk;
}

bool Controller::SetSensor(int number, std::uint16_t code) {
    if (number < 1 || number > 4 || code > kSensorShort) return false;
    Update();
    const auto i = static_cast<std::size_t>(number - 1);
    // Only a change of code restarts the wet count, so tripping a sensor that is already flooded
    // keeps its progress.
    if (sensors_[i] != code) wetMs_[i] = 0;
    sensors_[i] = code;
    // An alarm due now, such as with SensorTime 0, is raised within this call.
    ProcessEvents();
    return true;
}

void Controller::SetButton(bool pressed) {
    // Update runs first, so the time before the press counts with the old input.
    Update();
    button_ = pressed;
}

void Controller::EnterBootLoader() {
    Update();
    // Stops without recording, so the last travel times stay as they were.
    StopDrive(0, false);
    StopDrive(1, false);
    secondPending_ = false;
    alarm_ = false;
    cleaning_ = false;
    beepUntil_ = 0;
    wetMs_.fill(0);
    // Sensors are disarmed while bootLoader_ is set, so no flood time accumulates.
    bootLoader_ = true;
}

void Controller::StartApplication() {
    Update();
    // Clears wet counts so flood time starts afresh with the application, then raises any alarm
    // already due.
    wetMs_.fill(0);
    bootLoader_ = false;
    ProcessEvents();
}

// Does not call Update: it only changes the values StateRegs reports.
void Controller::SetFirmware(std::uint16_t version, std::uint16_t checksum) {
    softVersion_ = version;
    softCS_ = checksum;
}

}  // namespace sim
