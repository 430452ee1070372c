// How the window names its writes: the failed-write box says which command or
// setting failed, and the status bar what became of a command.
#include "device/write_feedback.h"

#include <gtest/gtest.h>

namespace {

using monitor::CommandOutcome;

TEST(WriteFeedback, EveryWriteIsNamedByWhatTheWindowMadeItFor) {
    const struct {
        std::uint16_t reg;
        std::uint16_t value;
        const char* name;
    } cases[] = {
        {modbus::ValveCmd, 1, "Команда \"Закрыть\" (Клапаны)"},
        {modbus::ValveCmd, 0, "Команда \"Открыть\" (Клапаны)"},
        {modbus::CleanCmd, 1, "Команда \"Начать\" (Режим \"Уборка\")"},
        {modbus::CleanCmd, 0, "Команда \"Завершить\" (Режим \"Уборка\")"},
        {modbus::AlarmCmd, 0, "Команда \"Остановить\" (Режим \"Авария\")"},
        {modbus::BeepCmd, 1000, "Команда \"Проверка\" (Звук)"},
        {modbus::ModbusAdr, 12, "Настройка \"Адрес MODBUS\""},
        {modbus::MotorTime, 2250, "Настройка \"Длительность управления клапаном\""},
        {modbus::AlarmTime, 5, "Настройка \"Длительность звукового сигнала \"Авария\"\""},
        {modbus::SensorTime, 150, "Настройка \"Длительность задержки появления аварии\""},
        {modbus::CleanTime, 60, "Настройка \"Длительность режима \"Уборка\"\""},
        {modbus::Config0, 1, "Настройка \"Управление двумя клапанами\""},
        // A value no button sends is no command of the page.
        {modbus::ValveCmd, 5, "Регистр 1"},
        {modbus::SerNumLo, 1, "Регистр 10"},
    };
    for (const auto& c : cases) EXPECT_EQ(monitor::WriteTargetText(c.reg, c.value), c.name) << c.reg << "=" << c.value;
}

TEST(WriteFeedback, BoxKeepsItsFirstLineAndNamesEachFailure) {
    EXPECT_EQ(monitor::WriteFailedBoxText({}), "Неудалось записать в MODBUS регистр ...");
    EXPECT_EQ(monitor::WriteFailedBoxText({"Команда \"Закрыть\" (Клапаны)", "Настройка \"Адрес MODBUS\""}),
              "Неудалось записать в MODBUS регистр ...\nКоманда \"Закрыть\" (Клапаны)\nНастройка \"Адрес MODBUS\"");
}

TEST(WriteFeedback, CommandFeedbackSaysSentThenAcceptedOrNot) {
    const monitor::ControlCommand* close = monitor::CommandFor(modbus::ValveCmd, 1);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(monitor::CommandFeedbackText(*close, CommandOutcome::Sent), "Закрыть: отправлено");
    EXPECT_EQ(monitor::CommandFeedbackText(*close, CommandOutcome::Accepted), "Закрыть: принято");
    EXPECT_EQ(monitor::CommandFeedbackText(*close, CommandOutcome::Refused), "Закрыть: не принято");
    EXPECT_EQ(monitor::CommandFor(modbus::BeepCmd, 999), nullptr);
}

}  // namespace
