// How the window names its writes: the failed-write box says which command or
// setting failed, and the status bar what became of a command.
#include "device/write_feedback.h"

#include <gtest/gtest.h>

namespace {

using device::CommandOutcome;

// Each register and value pair is named by the control that sends it, and a value no control
// sends, or a register without a control, falls back to a plain register-number name.
TEST(WriteFeedback, EveryWriteIsNamedByWhatTheWindowMadeItFor) {
    const struct {
        std::uint16_t reg;
        std::uint16_t value;
        const char* name;
    } cases[] = {
        {protocol::ValveCmd, 1, "Команда \"Закрыть\" (Клапаны)"},
        {protocol::ValveCmd, 0, "Команда \"Открыть\" (Клапаны)"},
        {protocol::CleanCmd, 1, "Команда \"Начать\" (Режим \"Уборка\")"},
        {protocol::CleanCmd, 0, "Команда \"Завершить\" (Режим \"Уборка\")"},
        {protocol::AlarmCmd, 0, "Команда \"Остановить\" (Режим \"Авария\")"},
        {protocol::BeepCmd, 1000, "Команда \"Проверка\" (Звук)"},
        {protocol::ModbusAdr, 12, "Настройка \"Адрес MODBUS\""},
        {protocol::MotorTime, 2250, "Настройка \"Длительность управления клапаном\""},
        {protocol::AlarmTime, 5, "Настройка \"Длительность звукового сигнала \"Авария\"\""},
        {protocol::SensorTime, 150, "Настройка \"Длительность задержки появления аварии\""},
        {protocol::CleanTime, 60, "Настройка \"Длительность режима \"Уборка\"\""},
        {protocol::Config0, 1, "Настройка \"Управление двумя клапанами\""},
        // A value no button sends is no command of the page.
        {protocol::ValveCmd, 5, "Регистр 1"},
        {protocol::SerNumLo, 1, "Регистр 10"},
    };
    // Streaming the register and value into the failure message identifies which row of the table
    // failed.
    for (const auto& c : cases) EXPECT_EQ(device::WriteTargetText(c.reg, c.value), c.name) << c.reg << "=" << c.value;
}

// The fixed header stays the first line, and each failed name follows on its own line, joined by a
// newline with none after the last one.
TEST(WriteFeedback, BoxKeepsItsFirstLineAndNamesEachFailure) {
    EXPECT_EQ(device::WriteFailedBoxText({}), "Неудалось записать в MODBUS регистр ...");
    EXPECT_EQ(device::WriteFailedBoxText({"Команда \"Закрыть\" (Клапаны)", "Настройка \"Адрес MODBUS\""}),
              "Неудалось записать в MODBUS регистр ...\nКоманда \"Закрыть\" (Клапаны)\nНастройка \"Адрес MODBUS\"");
}

TEST(WriteFeedback, CommandFeedbackSaysSentThenAcceptedOrNot) {
    // CommandFor finds the control command for a register and value pair and returns null when
    // none matches.
    const device::ControlCommand* close = device::CommandFor(protocol::ValveCmd, 1);
    ASSERT_NE(close, nullptr);
    // The feedback is the command's short label, a colon, then a word for Sent, Accepted or
    // Refused.
    EXPECT_EQ(device::CommandFeedbackText(*close, CommandOutcome::Sent), "Закрыть: отправлено");
    EXPECT_EQ(device::CommandFeedbackText(*close, CommandOutcome::Accepted), "Закрыть: принято");
    EXPECT_EQ(device::CommandFeedbackText(*close, CommandOutcome::Refused), "Закрыть: не принято");
    // BeepCmd is a command only with the value 1000 shown above, so 999 finds none.
    EXPECT_EQ(device::CommandFor(protocol::BeepCmd, 999), nullptr);
}

}  // namespace
