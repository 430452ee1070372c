// What brenvoltctl prints: JSON that any reader takes whatever bytes the
// controller sent, columns that line up with Cyrillic captions, the decoded
// pages with the window's captions, and the progress bar.
#include "tools/brenvoltctl_format.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "device/json_writer.h"
#include "device/state_json.h"
#include "protocol/register_map.h"
#include "support/json_value.h"

using namespace tools;
using testsupport::JsonReader;
using testsupport::JsonValue;

namespace {

// Parses with the test's own JSON reader. A parse failure is a non-fatal failure that shows the
// reader's error and the input, so the test goes on to its later checks.
JsonValue Read(const std::string& text) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(JsonReader::Parse(text, v, error)) << error << " in " << text;
    return v;
}

TEST(JsonQuoteTest, ValidTextPassesAndEverythingElseIsEscaped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"В норме", "\"В норме\""},
        {"Реле \"Авария\"", "\"Реле \\\"Авария\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"line\nnext\ttab\r", "\"line\\nnext\\ttab\\r\""},
        {std::string("\x01\x1F\x7F", 3), "\"\\u0001\\u001F\\u007F\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\xF0\x9F\x94\xA7", "\"\xF0\x9F\x94\xA7\""},  // four bytes, valid
        // Not UTF-8: a stray continuation byte, a lead without its tail, an
        // overlong slash, a surrogate. Each bad byte keeps its value.
        {"\x80", "\"\\u0080\""},
        {"BR\xD0", "\"BR\\u00D0\""},
        {"\xC0\xAF", "\"\\u00C0\\u00AF\""},
        {"\xED\xA0\x80", "\"\\u00ED\\u00A0\\u0080\""},
    };
    for (const auto& [text, quoted] : cases) {
        EXPECT_EQ(device::JsonQuote(text), quoted);
        // Whatever JsonQuote produces, even for bytes that are not UTF-8, must also parse back as
        // a JSON string.
        EXPECT_EQ(Read(quoted).type, JsonValue::Type::kString);
    }
}

// Members() copies the given object's members into this one instead of nesting it, so "tail"
// becomes a seventh top-level member after command, ok, big, negative, list and empty.
TEST(JsonWriterTest, NestedObjectsReadBackInOrder) {
    const std::string text = device::JsonObject()
                                 .Text("command", "state")
                                 .Flag("ok", true)
                                 .Number("big", 4294967295u)
                                 .Number("negative", -1)
                                 .Array("list", device::JsonArray().Push("a").Push(device::JsonObject().Number("n", 2)))
                                 .Object("empty", device::JsonObject())
                                 .Members(device::JsonObject().Text("tail", "т"))
                                 .Str();
    const JsonValue v = Read(text);
    ASSERT_EQ(v.members.size(), 7u);
    EXPECT_EQ(v.members.back().first, "tail");
    // 4294967295 is the largest uint32_t. It is exactly representable as a double, so exact
    // equality after reading back is meaningful.
    EXPECT_EQ(v["big"].number, 4294967295.0);
    EXPECT_EQ(v["negative"].Int(), -1);
    EXPECT_EQ(v["list"][1]["n"].Int(), 2);
    EXPECT_EQ(v["empty"].type, JsonValue::Type::kObject);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one object, one line";
}

// The caption column is as wide as the longest caption counted in characters, plus two spaces.
// "Длительность аварии:" is 20 characters (but more bytes, since each Cyrillic letter is two), so
// every value starts at character 22. For example, "CS ПО:" (6 characters) gets 16 spaces.
TEST(AlignedRowsTest, ValuesStartInOneColumnCountingCharactersNotBytes) {
    const std::vector<Row> rows = {{"CS ПО:", "0ABC"}, {"Длительность аварии:", "00:59"}, {"Кнопка:", "on"}};
    EXPECT_EQ(AlignedRows(rows),
              "CS ПО:                0ABC\n"
              "Длительность аварии:  00:59\n"
              "Кнопка:               on\n");
    // The second form puts a prefix before each row and takes the width from CaptionWidth over the
    // whole table. That way a single row printed alone keeps the column it would have inside the
    // full table.
    EXPECT_EQ(AlignedRows({rows[2]}, "12:00:00  ", CaptionWidth(rows)), "12:00:00  Кнопка:               on\n");
}

// ESC, BEL and DEL become literal \xHH text, so the terminal shows them instead of acting on them.
// Printable ASCII and Cyrillic text stay as they are.
TEST(TerminalSafeTest, ControlCharactersAreShownNotSent) {
    EXPECT_EQ(TerminalSafe("BRENVOLT"), "BRENVOLT");
    EXPECT_EQ(TerminalSafe("\x1B[2Jx\x07\x7F"), "\\x1B[2Jx\\x07\\x7F");
    EXPECT_EQ(TerminalSafe("Плата"), "Плата");
}

TEST(StateRowsTest, TheWindowsCaptionsWithTheDecodedValues) {
    // All registers start at zero, so rows not set below show the zero-code texts: sensors "Не
    // подключён", valve 1 "Открыт", cleaning "00:00", zero times.
    std::array<std::uint16_t, protocol::kStateRegCount> regs{};
    regs[protocol::AlarmSec] = 3600;
    regs[protocol::Valve2State] = protocol::kValveClosed;
    regs[protocol::Sensor3State] = protocol::kSensorFlood;
    // 9 is not a sensor code the decoder knows; it is shown as "?".
    regs[protocol::Sensor4State] = 9;
    // The high byte is the major number and the low byte the minor, so 0x0A05 gives "10.5".
    regs[protocol::SoftVersion] = 0x0A05;
    regs[protocol::SoftCS] = 0x0ABC;
    regs[protocol::Open1Ms] = 1500;
    regs[protocol::Over2Ms] = 40;
    regs[protocol::Inputs] = protocol::kButton | protocol::kAlarmRelay | protocol::kValve1OpenEnd;
    // ',' is the decimal separator. With it, Open1Ms 1500 gives "1,500 с", while overload times
    // stay whole milliseconds ("40 мс"). AlarmSec 3600 shows hours as "01:00:00".
    const std::vector<Row> rows = StateRows(device::DecodeState(regs, ','));
    const std::vector<Row> expected = {
        {"Датчик 1:", "Не подключён"},
        {"Датчик 2:", "Не подключён"},
        {"Датчик 3:", "Срабатывание (затопление)"},
        {"Датчик 4:", "?"},
        {"Клапан 1:", "Открыт"},
        {"Клапан 2:", "Закрыт"},
        {"Длительность аварии:", "01:00:00"},
        {"Режим \"Уборка\":", "00:00"},
        {"версия ПО:", "10.5"},
        {"CS ПО:", "0ABC"},
        {"Открывание клапан 1:", "1,500 с"},
        {"Закрывание клапан 1:", "0,000 с"},
        {"Перегрузка клапан 1:", "0 мс"},
        {"Открывание клапан 2:", "0,000 с"},
        {"Закрывание клапан 2:", "0,000 с"},
        {"Перегрузка клапан 2:", "40 мс"},
        {"Кл. 1 открыт:", "on"},
        {"Кл. 1 закрыт:", "off"},
        {"Кл. 2 открыт:", "off"},
        {"Кл. 2 закрыт:", "off"},
        {"Кнопка:", "on"},
        {"Реле \"Авария\":", "on"},
    };
    EXPECT_EQ(rows, expected);

    // The JSON keeps the raw codes and numbers next to the texts. The arrays are zero-based, so
    // sensors[2] is sensor 3 and valves[1] is valve 2.
    const JsonValue json = Read(StateJson(regs, device::DecodeState(regs, ',')).Str());
    EXPECT_EQ(json["sensors"][2]["code"].Int(), protocol::kSensorFlood);
    EXPECT_EQ(json["sensors"][3]["text"].text, "?");
    EXPECT_EQ(json["valves"][1]["text"].text, "Закрыт");
    EXPECT_EQ(json["alarm_s"].Int(), 3600);
    EXPECT_EQ(json["alarm"].text, "01:00:00");
    EXPECT_EQ(json["version"].text, "10.5");
    EXPECT_EQ(json["checksum"].text, "0ABC");
    EXPECT_EQ(json["valve1"]["open_ms"].Int(), 1500);
    EXPECT_EQ(json["valve2"]["overload_ms"].Int(), 40);
    EXPECT_EQ(json["inputs"]["raw"].Int(), 0x2101);
    EXPECT_TRUE(json["inputs"]["button"].flag);
    EXPECT_TRUE(json["inputs"]["relay"].flag);
    EXPECT_TRUE(json["inputs"]["valve1_open"].flag);
    EXPECT_FALSE(json["inputs"]["valve2_closed"].flag);
}

TEST(SetupRowsTest, TheSettingsPageAndTheSerialNumber) {
    std::array<std::uint16_t, protocol::kSetupRegCount> regs{};
    regs[protocol::ModbusAdr] = 12;
    regs[protocol::MotorTime] = 100;
    regs[protocol::AlarmTime] = 5;
    regs[protocol::SensorTime] = 2000;
    regs[protocol::CleanTime] = 1800;
    regs[protocol::Config0] = 0x0007;
    // The two 16-bit halves combine as an unsigned 32-bit serial. Both at 0xFFFF give 4294967295,
    // not a negative number.
    regs[protocol::SerNumLo] = 0xFFFF;
    regs[protocol::SerNumHi] = 0xFFFF;
    // MotorTime is held in milliseconds (see motor_time_ms in the JSON), so 100 shows as "0,1"
    // seconds. Config0 = 7 shows as "По очереди" here and as "in-turn" in the JSON.
    EXPECT_EQ(SetupRows(device::DecodeSetup(regs, ',')),
              (std::vector<Row>{{"S/N:", "4294967295"},
                                {"Адрес MODBUS:", "12"},
                                {"Длительность управления клапаном, с:", "0,1"},
                                {"Длительность звукового сигнала \"Авария\", мин:", "5"},
                                {"Длительность задержки появления аварии, мс:", "2000"},
                                {"Длительность режима \"Уборка\", с:", "1800"},
                                {"Управление двумя клапанами:", "По очереди"}}));
    const JsonValue json = Read(device::SetupJson(regs).Str());
    EXPECT_EQ(json["serial"].number, 4294967295.0);
    EXPECT_EQ(json["motor_time_ms"].Int(), 100);
    EXPECT_EQ(json["valves"].text, "in-turn");
    EXPECT_EQ(json["config0"].Int(), 7);
}

TEST(DeviceInfoTest, RowsAndJsonOfARecord) {
    protocol::DeviceRecord info{};
    info.magic = protocol::DeviceInfoMagic;
    // The device field is filled to its full eight characters with no terminator, so the rows must
    // stop at the field's size.
    std::copy_n("BRENVOLT", 8, info.device);  // eight characters: no NUL inside
    std::copy_n("STM32F\x1B", 7, info.cpu);
    info.ver = 0x0206;
    info.hwId = 7;
    info.size = 6004;
    // The code is printed as eight hex digits with leading zeros: "00ABCDEF".
    info.corrCode = 0x00ABCDEF;
    EXPECT_EQ(DeviceInfoRows(info), (std::vector<Row>{{"Устройство:", "BRENVOLT"},
                                                     {"Версия ПО:", "2.6"},
                                                     {"CPU:", "STM32F\\x1B"},
                                                     {"Плата:", "7"},
                                                     {"Размер:", "6004"},
                                                     {"Код:", "00ABCDEF"}}));
    const JsonValue json = Read(device::DeviceInfoJson(info).Str());
    EXPECT_EQ(json["device"].text, "BRENVOLT");
    EXPECT_EQ(json["cpu"].text, "STM32F\x1B");
    EXPECT_EQ(json["version_raw"].Int(), 0x0206);
}

TEST(ProgressBarTest, FillsInProportionAndNeverOverflows) {
    // Filled cells are done × width / total rounded down, and so is the percentage. For example,
    // 1664 × 10 / 4096 = 4.06 gives four '#' and 40%. Done is clamped to total, so 5000 of 4096
    // shows 4096/4096. Done −1 of total 0 gives an empty bar and 0% with no division by zero.
    EXPECT_EQ(ProgressBar(0, 4096, 10), "[..........]   0%  0/4096");
    EXPECT_EQ(ProgressBar(1664, 4096, 10), "[####......]  40%  1664/4096");
    EXPECT_EQ(ProgressBar(4096, 4096, 10), "[##########] 100%  4096/4096");
    EXPECT_EQ(ProgressBar(5000, 4096, 10), "[##########] 100%  4096/4096");
    EXPECT_EQ(ProgressBar(-1, 0, 4), "[....]   0%  0/0");
}

// The detail often has brackets of its own ("Срабатывание (затопление)"):
// it is never put in another pair.
TEST(JournalLineTest, OneLinePerEventWithoutNestedBrackets) {
    // Fields are separated by two spaces, and the detail follows the text after " — ".
    journal::JournalEvent e;
    e.time = {1796000000, "2026-12-01 10:00:00"};
    e.serial = 21050042;
    e.address = 1;
    e.kind = "leak-begin";
    e.text = "Протечка: датчик 2";
    e.detail = "Срабатывание (затопление)";
    EXPECT_EQ(JournalLine(e, 1796000000),
              "2026-12-01 10:00:00  S/N 21050042  адрес 1  leak-begin  Протечка: датчик 2 — Срабатывание (затопление)\n");
    // A serial or address of 0 prints as "-". An empty detail drops the " — " part, and the text
    // is made terminal-safe like the captions.
    e.serial = 0;
    e.address = 0;
    e.detail.clear();
    e.text = "bad\x1B[31m";
    EXPECT_EQ(JournalLine(e, 1796000000),
              "2026-12-01 10:00:00  S/N -  адрес -  leak-begin  bad\\x1B[31m\n");
    // Stamped a day ahead of the clock.
    EXPECT_EQ(JournalLine(e, 1796000000 - 86400).rfind("2026-12-01 10:00:00 (время в будущем)  S/N -", 0), 0u);
}

}  // namespace
