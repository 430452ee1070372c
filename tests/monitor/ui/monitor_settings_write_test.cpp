// The monitor's main window against the stand-in controller on loopback:
// commands and settings writes reaching the controller, edits kept across
// reconnects, a new address followed, and a failed write's box.
#include <filesystem>
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <cstdlib>
#include <optional>

#include "journal/journal_recorder.h"
#include "journal/journal_store.h"
#include "protocol/register_map.h"
#include "support/modal_driver.h"
#include "support/monitor_window_harness.h"

namespace {

using testsupport::ModalCloser;
using Window = testsupport::RecordingMonitorWindow;

// The lamp colours the valve shapes are checked against: after a close command ShapeCls1 must turn
// kGreen while ShapeOpn1 stays kSilver.
const QColor kGreen(0x00, 0xFF, 0x00);
const QColor kSilver(0xC0, 0xC0, 0xC0);

// Each test reads the RecordingMonitorWindow's own record (queued requests, and the setups,
// states, writesOk and writesFailed counters) rather than the wire, so an expectation can name
// exactly which requests one click produced.
class MonitorWindow : public testsupport::MonitorWindowTest {
protected:
    // What the window queued since `from`, as text: "w4=2500", "r".
    std::vector<std::string> QueuedSince(std::size_t from) const {
        // Entries before `from` are skipped, so a test takes the queue's size as a mark before a
        // click and gets back only that click's requests; a mark at or past the end gives an empty
        // vector.
        std::vector<std::string> out;
        for (std::size_t i = from; i < window->queued.size(); ++i) {
            const Window::Queued& q = window->queued[i];
            // A settings re-read has no register or value and prints as "r"; every other entry is
            // a write, e.g. register 4 with value 2500 prints as "w4=2500".
            out.push_back(q.readSetup ? "r" : "w" + std::to_string(q.reg) + "=" + std::to_string(q.value));
        }
        return out;
    }
    // Presses "Записать" and waits until the settings have come back from
    // the controller (the re-read runs after the writes).
    void WriteSetupAndReread() {
        // The counter is taken before the click so that only a settings read finishing after the
        // press ends the wait; one already counted cannot satisfy it.
        const int setups = window->setups;
        window->Click("ButtonWriteSetup");
        ASSERT_TRUE(Until([&] { return window->setups > setups; }));
    }
};

// The drive time is written first because the later close and open commands are checked by the
// valve labels, which only change once the simulated valves have finished moving.
TEST_F(MonitorWindow, CommandButtonsReachTheController) {
    OpenConnected();
    // A short drive time first, so the valves travel in well under a second.
    window->Edit("EditMotorTime")->setText(QStringLiteral("1"));
    std::size_t mark = window->queued.size();
    WriteSetupAndReread();
    EXPECT_EQ(QueuedSince(mark), (std::vector<std::string>{"w4=1000", "r"}));
    // The queue is worked off by the connection's thread, so the simulator's register is polled
    // for rather than read at once.
    ASSERT_TRUE(Until([&] { return sim->SetupRegs()[protocol::MotorTime] == 1000; }));
    EXPECT_TRUE(Until([&] { return window->Edit("EditMotorTime")->text() == QStringLiteral("1.0"); }));

    mark = window->queued.size();
    window->Click("ButtonCloseClap");
    EXPECT_EQ(QueuedSince(mark), (std::vector<std::string>{"w1=1"}));
    EXPECT_TRUE(UntilText("LabelV1", QStringLiteral("Клапан 1: Закрыт")));
    EXPECT_TRUE(UntilText("LabelV2", QStringLiteral("Клапан 2: Закрыт")));
    EXPECT_TRUE(Until([&] { return window->Shape("ShapeCls1")->BrushColor() == kGreen; }));
    EXPECT_EQ(window->Shape("ShapeOpn1")->BrushColor(), kSilver);
    EXPECT_TRUE(UntilText("LabelCloseSec1", QStringLiteral("0.600 с")));

    // The rest of the table: each button one write of its register and value.
    const struct {
        const char* button;
        const char* write;
    } buttons[] = {
        {"ButtonClapOpen", "w1=0"}, {"ButtonStopAlarm", "w2=0"}, {"ButtonCleanStart", "w3=1"},
        {"ButtonCleanStop", "w3=0"}, {"ButtonBeep", "w9=1000"},
    };
    // A fresh mark is taken for each button and the expected list holds one entry, so a button
    // that also queued a re-read or a second write fails the check.
    for (const auto& b : buttons) {
        mark = window->queued.size();
        window->Click(b.button);
        EXPECT_EQ(QueuedSince(mark), (std::vector<std::string>{b.write})) << b.button;
    }
    EXPECT_TRUE(UntilText("LabelV1", QStringLiteral("Клапан 1: Открыт")));
    // Seven writes in all: the drive time (w4), the close (w1=1) and the five buttons of the
    // table; the re-read is not a write and does not count.
    EXPECT_TRUE(Until([&] { return window->writesOk >= 7; }));
    EXPECT_EQ(window->writesFailed, 0);
}

// The cases run in order on one window and each compares against what the previous write left;
// "2.251" differs from the 2250 stored by "2,25" by one millisecond and so still queues w4=2251.
TEST_F(MonitorWindow, SettingsWriteQueuesOnlyChangedRegistersThenTheReread) {
    OpenConnected();
    ModalCloser boxes;
    const struct {
        const char* what;
        const char* field;  // nullptr: the valve mode item 1
        const char* text;
        std::vector<std::string> queued;
    } cases[] = {
        {"nothing changed", "EditAlarmTime", "5", {"r"}},
        {"blanks around an unchanged number", "EditCleanTime", " 1800 ", {"r"}},
        {"drive time with a comma", "EditMotorTime", "2,25", {"w4=2250", "r"}},
        {"drive time, a hair above the stored one", "EditMotorTime", "2.251", {"w4=2251", "r"}},
        {"alarm delay", "EditSensorTime", "150", {"w6=150", "r"}},
        {"valve mode alone", nullptr, nullptr, {"w8=1", "r"}},
    };
    for (const auto& c : cases) {
        // A null field stands for the valve-mode radio item 1, which the case expects to write 1
        // into register 8.
        if (c.field) {
            window->Edit(c.field)->setText(QString::fromUtf8(c.text));
        } else {
            window->Widget<QRadioButton>("RadioGroupConfig0Item1")->setChecked(true);
        }
        const std::size_t mark = window->queued.size();
        WriteSetupAndReread();
        EXPECT_EQ(QueuedSince(mark), c.queued) << c.what;
    }
    // The simulator ends with the last value of each case that did write: drive time 2251, delay
    // 150 and Config0 1.
    EXPECT_TRUE(Until([&] {
        const auto regs = sim->SetupRegs();
        return regs[protocol::MotorTime] == 2251 && regs[protocol::SensorTime] == 150 && regs[protocol::Config0] == 1;
    }));
    // The re-read brings the page in line with the controller.
    EXPECT_TRUE(Until([&] { return window->Edit("EditMotorTime")->text() == QStringLiteral("2.251"); }));
    // No message box came up for any of these writes.
    EXPECT_TRUE(boxes.boxes.empty());
}

// A Russian user's LC_NUMERIC (built here from Debian's locale sources, as
// the machine may have none installed): the pages and the journal write the
// figures the same way, "15,0".
TEST_F(MonitorWindow, FiguresUseTheUsersDecimalSeparator) {
#ifdef _WIN32
    GTEST_SKIP() << "the separator comes from the regional settings, which a test cannot set";
#else
    // The ru_RU locale is compiled into the test's own folder; if localedef or its source is
    // missing the test is skipped rather than failed.
    const std::string locales = dir.file("locales");
    std::filesystem::create_directories(locales);
    const std::string build = "localedef -i ru_RU -f UTF-8 '" + locales + "/ru_RU.UTF-8' >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) GTEST_SKIP() << "no localedef or no ru_RU locale source";
    // Both variables are set before OpenConnected, so the window is created under the Russian
    // numeric settings.
    qputenv("LOCPATH", QByteArray::fromStdString(locales));
    qputenv("LC_ALL", "ru_RU.UTF-8");
    // The destructor removes LOCPATH when the test body ends, also when a failed ASSERT returns
    // early.
    const struct Restore {
        ~Restore() { qunsetenv("LOCPATH"); }
    } restore;
    OpenConnected();
    // The stored 15000 ms is shown with a comma, "15,0".
    EXPECT_EQ(window->Edit("EditMotorTime")->text(), QStringLiteral("15,0"));
    EXPECT_EQ(window->Label("LabelOpenSec1")->text(), QStringLiteral("0,000 с"));
    window->Edit("EditMotorTime")->setText(QStringLiteral("1,5"));
    const std::size_t mark = window->queued.size();
    WriteSetupAndReread();
    // "1,5" is read with the user's comma as 1.5 s, written as 1500.
    EXPECT_EQ(QueuedSince(mark), (std::vector<std::string>{"w4=1500", "r"}));
    EXPECT_EQ(window->Edit("EditMotorTime")->text(), QStringLiteral("1,5"));
    // The journal says it as the page does.
    journal::JournalStore reader(window->Journal()->Path());
    std::vector<journal::JournalEvent> events;
    // The store is opened inside the wait and retried on each pass, until a read with this filter
    // returns at least one event.
    ASSERT_TRUE(Until([&] {
        return (reader.IsOpen() || reader.OpenExisting()) && reader.Read({"", "settings", 1, ""}, events) &&
               !events.empty();
    }));
    // The journal line must hold the old and new values in the same comma form as the page.
    EXPECT_NE(events[0].text.find(": 15,0 → 1,5, выполнено"), std::string::npos) << events[0].text;
#endif
}

// Each value is one a 16-bit register cannot take, or none at all: 70000 is above 65535, "65,536"
// s is 65536 ms, one above, an empty text has no number, and -5 is negative.
TEST_F(MonitorWindow, SettingsThatARegisterCannotHoldAreRefusedWhole) {
    OpenConnected();
    ModalCloser boxes;
    const struct {
        const char* field;
        const char* text;
        const char* named;
    } cases[] = {
        {"EditCleanTime", "70000", "Длительность режима \"Уборка\", с"},
        {"EditMotorTime", "65,536", "Длительность управления клапаном, с"},
        {"EditAlarmTime", "", "Длительность звукового сигнала \"Авария\", мин"},
        {"EditSensorTime", "-5", "Длительность задержки появления аварии, мс"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // A change that would be fine on its own goes nowhere either.
        window->Edit("EditMotorTime")->setText(QStringLiteral("3"));
        const QString before = window->Edit(c.field)->text();
        window->Edit(c.field)->setText(QString::fromUtf8(c.text));
        const std::size_t mark = window->queued.size();
        const std::size_t shown = boxes.boxes.size();
        window->Click("ButtonWriteSetup");
        // The queue size is compared to the mark, so not even the "r" re-read may be added.
        EXPECT_EQ(window->queued.size(), mark) << "nothing queued, not even the re-read";
        ASSERT_EQ(boxes.boxes.size(), shown + 1);
        EXPECT_EQ(boxes.boxes.back().caption, QStringLiteral("Ошибка"));
        EXPECT_TRUE(boxes.boxes.back().text.contains(QString::fromUtf8(c.named))) << boxes.boxes.back().text.toStdString();
        EXPECT_EQ(window->Edit(c.field)->text(), QString::fromUtf8(c.text)) << "the user's text stays";
        // The field is put back so that the next case starts with only its own bad field.
        window->Edit(c.field)->setText(before);
    }
    // The simulator still holds its original drive and cleaning times, so no case reached the
    // controller.
    EXPECT_EQ(sim->SetupRegs()[protocol::MotorTime], 15000);
    EXPECT_EQ(sim->SetupRegs()[protocol::CleanTime], 1800);
}

// With Type=0 there is no link, and a zeroed state block enables the write button while SetupKnown
// stays false, so there are no read values to compare edits against.
TEST_F(MonitorWindow, BeforeTheSettingsAreReadWriteSendsNothingButTheReread) {
    // No link: the thread idles, and the window gets a state block by hand,
    // as between the first poll and the first settings read of a connection.
    WriteSettings("Type=0\r\n");
    Open();
    ASSERT_TRUE(Until([&] { return window->LastStatus() == transport::LinkStatus::kNotUsed; }));
    std::uint16_t state[protocol::kStateRegCount] = {};
    window->ShowState(state);
    ASSERT_TRUE(window->Widget("ButtonWriteSetup")->isEnabled());
    EXPECT_FALSE(window->SetupKnown());
    window->Click("ButtonWriteSetup");
    // Index 0 is used because nothing else was queued since the window opened.
    EXPECT_EQ(QueuedSince(0), (std::vector<std::string>{"r"}));
}

// Register 0 arrives as 250, but the spin box shows at most 247; the address must not be written
// just because the shown value differs from the read one.
TEST_F(MonitorWindow, AnAddressTheControlCannotShowIsNotRewritten) {
    WriteSettings("Type=0\r\n");
    Open();
    std::uint16_t state[protocol::kStateRegCount] = {};
    std::uint16_t setup[protocol::kSetupRegCount] = {250, 0, 0, 0, 15000, 5, 2000, 1800, 6, 0, 42, 0};
    window->ShowState(state);
    window->ShowSetup(setup);
    auto* address = window->Widget<QSpinBox>("UpDownModbusAdr");
    EXPECT_EQ(address->value(), 247);
    window->Edit("EditCleanTime")->setText(QStringLiteral("60"));
    window->Widget<QRadioButton>("RadioGroupConfig0Item1")->setChecked(true);
    window->Click("ButtonWriteSetup");
    // Other bits of Config0 stay as read.
    EXPECT_EQ(QueuedSince(0), (std::vector<std::string>{"w7=60", "w8=7", "r"}));
    // Moved by the user, the address is written, last, once the user has
    // said yes to it.
    address->setValue(12);
    // The driver presses the confirmation's OK button, and the write of the address follows the
    // confirmation.
    testsupport::ModalDriver yes(
        [](QWidget* w) { w->findChild<QPushButton*>(QStringLiteral("sBitBtnOk"))->click(); });
    window->Click("ButtonWriteSetup");
    EXPECT_TRUE(yes.acted());
    // The first three entries belong to the first click; with no link no re-read has answered, so
    // the two edits still differ from the read values and are queued again, with the address last
    // before "r".
    EXPECT_EQ(QueuedSince(3), (std::vector<std::string>{"w7=60", "w8=7", "w0=12", "r"}));
}

TEST_F(MonitorWindow, AFailedWriteShowsExactlyOneBox) {
    OpenConnected();
    ModalCloser boxes;
    // The controller refuses an alarm command other than 0: a real failed write.
    window->QueueWrite(protocol::AlarmCmd, 7);
    ASSERT_TRUE(Until([&] { return window->writesFailed == 1 && !boxes.boxes.empty(); }));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("Ошибка"));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Неудалось записать в MODBUS регистр ...\nРегистр 2"));
    // A good write afterwards shows nothing; polls go on as before.
    window->QueueWrite(protocol::BeepCmd, 1000);
    ASSERT_TRUE(Until([&] { return window->writesOk == 1; }));
    const int states = window->Count(transport::LinkStatus::kConnected);
    Pump(800);
    EXPECT_EQ(boxes.boxes.size(), 1u);
    // An unchanged count of connected statuses shows that the failed write did not drop and
    // rebuild the link.
    EXPECT_EQ(window->Count(transport::LinkStatus::kConnected), states);
    EXPECT_EQ(window->writesFailed, 1);
}

TEST_F(MonitorWindow, PollsGoOnWhileAFailedWriteBoxIsUpAndFailuresMeanwhileComeInOneBox) {
    OpenConnected();
    std::optional<ModalCloser> rest;
    QString firstText;
    std::uint64_t requestsWhileUp = 0;
    int statesWhileUp = 0;
    // While the first box is open, three more failing writes are queued, one of them twice, and
    // the driver waits up to 5 s for the four failures and three more state polls; Until's result
    // is not checked here but through the two EXPECT_GE below.
    testsupport::ModalDriver first([&](QWidget* box) {
        firstText = box->findChild<QLabel*>(QStringLiteral("Panel1"))->text();
        // More failures while the box is up, one of them twice.
        window->QueueWrite(protocol::ValveCmd, 5);
        window->QueueWrite(protocol::ValveCmd, 5);
        window->QueueWrite(protocol::CleanCmd, 7);
        const std::uint64_t requests = sim->RequestsSeen();
        const int states = window->states;
        Until([&] { return window->writesFailed == 4 && window->states >= states + 3; }, 5000);
        requestsWhileUp = sim->RequestsSeen() - requests;
        statesWhileUp = window->states - states;
        // The closer is created before the box is closed, so it is there for the box that follows.
        rest.emplace();
        box->close();
    });
    window->QueueWrite(protocol::AlarmCmd, 7);  // refused by the controller
    ASSERT_TRUE(Until([&] { return first.acted() && rest && !rest->boxes.empty(); }));
    EXPECT_EQ(firstText, QStringLiteral("Неудалось записать в MODBUS регистр ...\nРегистр 2"));
    EXPECT_GE(statesWhileUp, 3) << "the thread is not held while the box is up";
    EXPECT_GE(requestsWhileUp, 3u);
    Pump(300);
    ASSERT_EQ(rest->boxes.size(), 1u) << "what failed meanwhile comes in one box";
    // Register 1 was refused twice but is named once; the failures gathered while the box was up
    // come in one box, one line per register.
    EXPECT_EQ(rest->boxes[0].text, QStringLiteral("Неудалось записать в MODBUS регистр ...\nРегистр 1\nРегистр 3"));
}

TEST_F(MonitorWindow, CommandButtonsTellInTheStatusBarWhetherTheControllerTookThem) {
    OpenConnected();
    ModalCloser boxes;
    window->Click("ButtonCloseClap");
    // Panel 2 says "sent" as soon as the click queues the command, before any answer.
    EXPECT_EQ(window->StatusPanelText(2), QStringLiteral("Закрыть: отправлено"));
    EXPECT_TRUE(Until([&] { return window->StatusPanelText(2) == QStringLiteral("Закрыть: принято"); }));
    EXPECT_TRUE(boxes.boxes.empty());

    // With the simulator stopped the open command gets no answer; the panel says it was not
    // accepted and the box names the command, not a register.
    sim->Stop();  // no one answers the next one
    window->Click("ButtonClapOpen");
    EXPECT_EQ(window->StatusPanelText(2), QStringLiteral("Открыть: отправлено"));
    EXPECT_TRUE(Until([&] { return window->StatusPanelText(2) == QStringLiteral("Открыть: не принято"); }));
    ASSERT_TRUE(Until([&] { return !boxes.boxes.empty(); }));
    EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("Ошибка"));
    EXPECT_EQ(boxes.boxes[0].text,
              QStringLiteral("Неудалось записать в MODBUS регистр ...\nКоманда \"Открыть\" (Клапаны)"));
}

TEST_F(MonitorWindow, EditsSurviveAReconnectUntilWrittenOrDiscarded) {
    OpenConnected();
    auto* undo = window->Widget<QPushButton>("ButtonUndoSetup");
    EXPECT_FALSE(undo->isEnabled());
    window->Edit("EditCleanTime")->setText(QStringLiteral("33"));
    window->Widget<QRadioButton>("RadioGroupConfig0Item1")->setChecked(true);
    EXPECT_TRUE(undo->isEnabled());

    // A reconnect empties the page and reads the settings again.
    const int setups = window->setups;
    // Restarting the thread stands for a reconnect; the wait needs both a new settings read and
    // SetupKnown, so the edits are checked only after the page was filled again.
    window->StartThread();
    ASSERT_TRUE(Until([&] { return window->setups > setups && window->SetupKnown(); }));
    EXPECT_EQ(window->Edit("EditCleanTime")->text(), QStringLiteral("33"));
    EXPECT_TRUE(window->Widget<QRadioButton>("RadioGroupConfig0Item1")->isChecked());
    EXPECT_EQ(window->Edit("EditAlarmTime")->text(), QStringLiteral("5")) << "a field left alone is re-read";

    // Esc in a field takes back that field's edit alone.
    window->Edit("EditCleanTime")->setFocus();
    // Esc brings back the read value of this field alone; the radio edit stays.
    QTest::keyClick(window->Edit("EditCleanTime"), Qt::Key_Escape);
    EXPECT_EQ(window->Edit("EditCleanTime")->text(), QStringLiteral("1800"));
    EXPECT_TRUE(window->Widget<QRadioButton>("RadioGroupConfig0Item1")->isChecked());
    auto* address = window->Widget<QSpinBox>("UpDownModbusAdr");
    address->setValue(9);
    address->setFocus();
    // Esc goes to EditModbusAdr while the spin box holds 9, and the spin box returns to the read
    // address 1.
    QTest::keyClick(window->Edit("EditModbusAdr"), Qt::Key_Escape);
    EXPECT_EQ(address->value(), 1);
    // "Отменить изменения" takes back the rest.
    QTest::mouseClick(undo, Qt::LeftButton);
    EXPECT_TRUE(window->Widget<QRadioButton>("RadioGroupConfig0Item0")->isChecked());
    EXPECT_FALSE(undo->isEnabled());

    // Written, an edit gives way to the controller's value.
    window->Edit("EditMotorTime")->setText(QStringLiteral("2,5"));
    WriteSetupAndReread();
    EXPECT_EQ(sim->SetupRegs()[protocol::MotorTime], 2500);
    EXPECT_EQ(window->Edit("EditMotorTime")->text(), QStringLiteral("2.5"));
    EXPECT_FALSE(undo->isEnabled());
}

TEST_F(MonitorWindow, ANewAddressIsConfirmedAndThePollsFollowTheController) {
    OpenConnected();
    EXPECT_EQ(window->Label("StatusBar1Slave")->text(), QStringLiteral("Адрес: 1"));
    window->Widget<QSpinBox>("UpDownModbusAdr")->setValue(12);

    // Enter on the question answers "Нет": nothing is written.
    QString question;
    {
        testsupport::ModalDriver enter([&](QWidget* w) {
            question = w->findChild<QLabel*>(QStringLiteral("sPanel1"))->text();
            // The key goes to the focused widget when there is one, otherwise to the dialog
            // itself.
            QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, Qt::Key_Return);
        });
        window->Click("ButtonWriteSetup");
        EXPECT_TRUE(enter.acted());
    }
    EXPECT_EQ(question, QStringLiteral("Изменить адрес MODBUS устройства с 1 на 12 ?\nОпрос продолжится по новому адресу."));
    // After the refusal nothing changes in the simulator or the window, but the spin box keeps the
    // user's 12.
    Pump(700);
    EXPECT_EQ(sim->SetupRegs()[protocol::ModbusAdr], 1);
    EXPECT_EQ(window->slaveAdr, 1);
    EXPECT_EQ(window->Widget<QSpinBox>("UpDownModbusAdr")->value(), 12) << "the edit stays";

    // "Да": the controller takes the address and the program follows it.
    {
        testsupport::ModalDriver yes(
            [](QWidget* w) { w->findChild<QPushButton*>(QStringLiteral("sBitBtnOk"))->click(); });
        window->Click("ButtonWriteSetup");
        EXPECT_TRUE(yes.acted());
    }
    // The thread polls with the new address once it has been written; the status bar and the
    // settings file then show 12.
    ASSERT_TRUE(Until([&] { return window->Thread() && window->Thread()->slaveAdr == 12; }));
    EXPECT_EQ(sim->SetupRegs()[protocol::ModbusAdr], 12);
    EXPECT_EQ(window->slaveAdr, 12);
    EXPECT_EQ(window->Label("StatusBar1Slave")->text(), QStringLiteral("Адрес: 12"));
    EXPECT_NE(SettingsText().find("Slave=12"), std::string::npos) << SettingsText();
    const int connected = window->Count(transport::LinkStatus::kConnected);
    // The connected status is expected again, with a fresh settings read, before state polls at
    // address 12 are counted.
    ASSERT_TRUE(Until([&] { return window->Count(transport::LinkStatus::kConnected) > connected && window->SetupKnown(); }));
    const int states = window->states;
    EXPECT_TRUE(Until([&] { return window->states >= states + 2; })) << "polls go on at the new address";
    EXPECT_EQ(window->Widget<QSpinBox>("UpDownModbusAdr")->value(), 12);
}

}  // namespace
