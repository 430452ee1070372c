// Events between two state reads, as a table of before/after blocks.
#include "journal/state_events.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <utility>

namespace {

using namespace protocol;
using journal::DerivedEvent;
using Regs = std::array<std::uint16_t, kStateRegCount>;

// A controller at rest: sensors in norm, both valves open on their end
// sensors, with the given registers changed.
Regs State(std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> changes = {}) {
    // Every register not set below starts at zero.
    Regs r{};
    // Sensor1State + i takes the four sensor registers as consecutive.
    for (int i = 0; i < 4; ++i) r[Sensor1State + i] = kSensorNormal;
    r[Valve1State] = kValveOpen;
    r[Valve2State] = kValveOpen;
    // Both valves sit on their open end sensors, with the alarm relay and button bits clear.
    r[Inputs] = kValve1OpenEnd | kValve2OpenEnd;
    // Changes go in last, so a case can override any register, Inputs included, and a later pair
    // wins over an earlier one.
    for (const auto& [reg, value] : changes) r[reg] = value;
    return r;
}

struct Case {
    const char* name;
    // nullopt stands for the first read, when no earlier block exists.
    std::optional<Regs> before;
    Regs after;
    std::vector<DerivedEvent> expected;
};

class EventsBetweenTest : public ::testing::TestWithParam<Case> {};

TEST_P(EventsBetweenTest, GivesTheEventsInOrder) {
    const Case& c = GetParam();
    std::optional<journal::StateBlock> before;
    if (c.before) before.emplace(*c.before);
    // A null pointer means no earlier block; the ',' matches the separator in the expected valve
    // times, 3150 ms shown as 3,150 с.
    const auto events = journal::EventsBetween(before ? &*before : nullptr, journal::StateBlock(c.after), ',');
    EXPECT_EQ(events, c.expected);
}

const Regs kRest = State();
// Sensor 2 flooded, the relay bit on and both valves in the unknown state while still on their
// open end sensors, as during closing after an alarm.
const Regs kAlarm = State({{Sensor2State, kSensorFlood}, {Inputs, kValve1OpenEnd | kValve2OpenEnd | kAlarmRelay},
                           {Valve1State, kValveUnknown}, {Valve2State, kValveUnknown}});

// Each case's name becomes its test name through the lambda at the end, so names use underscores
// and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, EventsBetweenTest,
    ::testing::Values(
        Case{"nothing_changes", kRest, kRest, {}},
        Case{"alarm_seconds_and_button_are_no_events", kRest, State({{AlarmSec, 5}, {Inputs, kButton}}), {}},
        Case{"flood_begins_with_the_relay",
             kRest,
             kAlarm,
             {{"leak-begin", "Протечка: датчик 2", "Срабатывание (затопление)"},
              {"relay-on", "Реле \"Авария\" включено", ""}}},
        Case{"flood_ends",
             State({{Sensor4State, kSensorFlood}}),
             kRest,
             {{"leak-end", "Протечка устранена: датчик 4", "В норме"}}},
        Case{"two_sensors_at_once_in_sensor_order",
             kRest,
             State({{Sensor3State, kSensorFlood}, {Sensor1State, kSensorFlood}}),
             {{"leak-begin", "Протечка: датчик 1", "Срабатывание (затопление)"},
              {"leak-begin", "Протечка: датчик 3", "Срабатывание (затопление)"}}},
        Case{"short_circuit_is_a_fault",
             kRest,
             State({{Sensor1State, kSensorShort}}),
             {{"fault-begin", "Неисправность: датчик 1, замыкание", ""}}},
        Case{"unknown_code_is_a_fault",
             kRest,
             State({{Sensor3State, 7}}),
             {{"fault-begin", "Неисправность: датчик 3, код 7", ""}}},
        Case{"fault_ends_when_disconnected",
             State({{Sensor1State, kSensorShort}}),
             State({{Sensor1State, kSensorDisconnected}}),
             {{"fault-end", "Неисправность устранена: датчик 1", "Не подключён"}}},
        Case{"disconnected_sensor_is_no_fault", kRest, State({{Sensor2State, kSensorDisconnected}}), {}},
        Case{"flood_turning_into_a_short_ends_before_it_begins",
             State({{Sensor1State, kSensorFlood}}),
             State({{Sensor1State, kSensorShort}}),
             {{"leak-end", "Протечка устранена: датчик 1", "Замыкание"},
              {"fault-begin", "Неисправность: датчик 1, замыкание", ""}}},
        Case{"a_fault_changing_its_code_ends_and_begins",
             State({{Sensor1State, kSensorShort}}),
             State({{Sensor1State, 9}}),
             {{"fault-end", "Неисправность устранена: датчик 1", "?"},
              {"fault-begin", "Неисправность: датчик 1, код 9", ""}}},
        Case{"relay_off", State({{Inputs, kAlarmRelay}}), State({{Inputs, 0}}), {{"relay-off", "Реле \"Авария\" выключено", ""}}},
        Case{"valve_travel_is_no_event_until_it_arrives", kRest, State({{Valve1State, kValveUnknown}}), {}},
        Case{"valves_reach_closed_with_their_own_close_times",
             State({{Valve1State, kValveUnknown}, {Valve2State, kValveUnknown}}),
             State({{Valve1State, kValveClosed}, {Valve2State, kValveClosed}, {Close1Ms, 3150}, {Close2Ms, 3000},
                    {Open1Ms, 99}}),
             {{"valve", "Клапан 1: Закрыт за 3,150 с", "закрывание 3150 мс"},
              {"valve", "Клапан 2: Закрыт за 3,000 с", "закрывание 3000 мс"}}},
        Case{"valve_reaches_open_with_its_open_time",
             State({{Valve2State, kValveClosed}}),
             State({{Open2Ms, 2500}, {Close2Ms, 77}}),
             {{"valve", "Клапан 2: Открыт за 2,500 с", "открывание 2500 мс"}}},
        // A controller started again while the link was down finds its valve
        // at the end sensor: it timed no travel, so none is claimed.
        Case{"valve_found_at_its_end_without_a_timed_travel_has_no_time",
             State({{Valve1State, kValveClosed}, {Valve2State, kValveUnknown}}),
             State({{Open1Ms, 0}, {Open2Ms, 0}}),
             {{"valve", "Клапан 1: Открыт", ""}, {"valve", "Клапан 2: Открыт", ""}}},
        Case{"valve_stopping_half_way_is_no_arrival", kRest, State({{Valve2State, kValveUnknown}}), {}},
        Case{"overload_is_reported_once",
             kRest,
             State({{Over1Ms, 120}}),
             {{"overload", "Перегрузка: клапан 1, 120 мс", ""}}},
        Case{"same_overload_again_is_not_new", State({{Over2Ms, 120}}), State({{Over2Ms, 120}}), {}},
        Case{"first_read_reports_what_holds_and_no_valves",
             std::nullopt,
             State({{Sensor2State, kSensorFlood}, {Sensor4State, kSensorShort}, {Inputs, kAlarmRelay},
                    {Valve1State, kValveClosed}, {Over1Ms, 50}}),
             {{"leak-begin", "Протечка: датчик 2", "Срабатывание (затопление)"},
              {"fault-begin", "Неисправность: датчик 4, замыкание", ""},
              {"relay-on", "Реле \"Авария\" включено", ""}}},
        Case{"first_read_at_rest_is_quiet", std::nullopt, kRest, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
