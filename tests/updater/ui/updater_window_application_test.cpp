// The application in the controller as the updater window shows it,
// offscreen: the check-sum and start actions, and an update broken off
// part-way.
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>

#include <string>
#include <vector>

#include "settings/program_settings.h"
#include "support/firmware_image.h"
#include "protocol/device_record.h"
#include "updater_window_support.h"

namespace {

using testsupport::ChooseFile;
using testsupport::CloseMessage;
using testsupport::Installed;
using testsupport::IsZero;
using testsupport::kAttention;
using testsupport::kError;
using testsupport::ModalScript;
using testsupport::SampleFirmware;
using UpdaterWindow = testsupport::UpdaterWindowTest;

// ---- check sum, start, debug window ----

TEST_F(UpdaterWindow, CheckSumActionShowsTheVerdict) {
    struct Case {
        const char* what;
        bool erased;
        const char* result;
    };
    const Case cases[] = {
        {"intact", false, "Програмное обеспечение в норме !"},
        {"erased", true, "Програмное обеспечение в контроллере отсутствует !\nПО повреждено: повторите обновление."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::SimulatorConfig config = BootLoader();
        if (c.erased) config.firmware = std::vector<std::uint8_t>{};
        StartSim(config);
        Open();
        ASSERT_TRUE(UntilStatus(transport::LinkStatus::kConnected));
        // While the box is up the thread waits for it: a close then would
        // wait for the thread in turn, so it is refused until the box goes.
        bool closed = true;
        std::uint64_t requestsWhileUp = 0;
        ModalScript script({[&](QWidget* box) {
            closed = window->close();
            // The thread is not held by the box: it goes on polling.
            const std::uint64_t before = sim->RequestsSeen();
            Until([&] { return sim->RequestsSeen() >= before + 3; }, 5000);
            requestsWhileUp = sim->RequestsSeen() - before;
            CloseMessage()(box);
        }});
        ASSERT_TRUE(Action("mCheckSum")->isEnabled());
        Action("mCheckSum")->trigger();
        RunOut(script);
        EXPECT_FALSE(closed);
        EXPECT_TRUE(window->isVisible());
        EXPECT_GE(requestsWhileUp, 3u);
        ASSERT_EQ(script.Seen().size(), 1u);
        EXPECT_EQ(script.Seen()[0].title, c.erased ? kError : kAttention);
        EXPECT_EQ(script.Seen()[0].error, c.erased);
        EXPECT_EQ(script.Seen()[0].text, QString::fromUtf8(c.result));
        Close();
        sim.reset();
    }
}

TEST_F(UpdaterWindow, StartedApplicationTakesTheWindowBackToTheInstructions) {
    StartSim(BootLoader());
    Open();
    ASSERT_TRUE(UntilConnected());

    // Ctrl+Shift+D, pressed wherever the focus is, opens the debug window.
    QTest::keyClick(Child("ButtonUpdatePO"), Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(shell::DebugWindow.isNull());
    QTest::keyClick(Child("ButtonUpdatePO"), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_FALSE(shell::DebugWindow.isNull());
    EXPECT_TRUE(shell::DebugWindow->isVisible());

    // A restart the boot loader does not echo, before the start: its outcome
    // is not left beside the button once the application runs.
    ModalScript early({testsupport::Enter(QStringLiteral("1"))});
    Action("mRestartBrenvolt")->trigger();
    RunOut(early);
    ASSERT_TRUE(Until([&] { return !Text("LabelRestartResult").isEmpty(); }));

    ModalScript script({CloseMessage()});
    ClickButton("ButtonStart");
    RunOut(script);
    EXPECT_EQ(script.Seen().at(0).text, QStringLiteral("Приложение успешно запущено ..."));
    EXPECT_TRUE(Until([&] { return !sim->InBootLoader(); }));

    // Six failed identifications later the window gives the device up, and
    // says the application runs and how to get back to the boot loader.
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kPortOpen));
    EXPECT_EQ(Text("LabelState"), QStringLiteral("Приложение Brenvolt работает ..."));
    EXPECT_TRUE(Text("LabelRestartResult").isEmpty());
    EXPECT_EQ(window->StatusPanelText(1), Text("LabelState"));
    EXPECT_EQ(Child<updater::StateBall>("Image1")->ImageIndex(), updater::StateBall::kGreen);
    EXPECT_EQ(Text("LabelConnectHeader"),
              QStringLiteral("Приложение работает. Чтобы обновить ПО, перезапустите Brenvolt:"));
    EXPECT_TRUE(Child("ButtonRestartBrenvolt")->isEnabled());
    EXPECT_TRUE(Child("PanelConnect")->isVisible());
    EXPECT_TRUE(Text("LabelDevice").isEmpty());
    EXPECT_TRUE(Text("LabelVer").isEmpty());
    EXPECT_FALSE(Child("ButtonUpdatePO")->isEnabled());
    EXPECT_FALSE(Action("mCheckSum")->isEnabled());
    EXPECT_TRUE(IsZero(window->DeviceRecord()));
    ASSERT_FALSE(shell::DebugWindow.isNull());
    EXPECT_GE(shell::DebugWindow->LineCount(), 7);
    EXPECT_EQ(shell::DebugWindow->Line(0), QStringLiteral("Не удалось выполнить MODBUS команду ..."));
    EXPECT_EQ(shell::DebugWindow->Line(1), QStringLiteral("Не удалось прочитать FLASH"));

    // Restarted into the boot loader, the window is back to its usual texts.
    ModalScript restart({testsupport::Enter(QStringLiteral("1"))});
    ClickButton("ButtonRestartBrenvolt");
    RunOut(restart);
    ASSERT_TRUE(UntilConnected());
    EXPECT_EQ(Text("LabelState"), QStringLiteral("Устройство подключено ..."));
    EXPECT_EQ(Text("LabelConnectHeader"),
              QStringLiteral("Для подключения к устройству Brenvolt выполните следующие действия:"));
}

// A broken-off update names its block in the result box, and the panel does
// not show the version of the half-written record.
TEST_F(UpdaterWindow, FailedUpdateNamesTheBlockAndShowsTheApplicationIncomplete) {
    sim::SimulatorConfig config = BootLoader();
    std::string error;
    ASSERT_TRUE(config.faults.Add("fail-block:12", error)) << error;
    StartSim(config);
    SampleFirmware firmware;
    firmware.version = 0x0109;
    const std::string path = WritePackage(firmware);
    Open();
    ASSERT_TRUE(UntilConnected());
    ModalScript script({ChooseFile(path), CloseMessage()});
    ClickButton("ButtonUpdatePO");
    RunOut(script);
    ASSERT_EQ(script.Seen().size(), 2u);
    EXPECT_EQ(script.Seen()[1].text,
              QStringLiteral("Не удалось обновить ПО ...\nОшибка записи блока 12 из 32, адрес 0x08001580 (134223232): "
                             "загрузчик отказал в записи блока.\nЗаписано 1408 байт из 4096. ПО в устройстве записано "
                             "не полностью: повторите обновление."));
    // The record at 0x08001400 is the new one already; its version is not shown.
    EXPECT_EQ(Installed(*sim).ver, 0x0109);
    QTest::qWait(1200);
    EXPECT_EQ(Text("LabelVer"), QStringLiteral("ПО записано не полностью"));
    EXPECT_TRUE(Text("LabelDevice").isEmpty());
    EXPECT_TRUE(IsZero(window->DeviceRecord()));
    EXPECT_TRUE(Child("ButtonUpdatePO")->isEnabled()) << "the update can be made again";
    EXPECT_EQ(Text("LabelState"), QStringLiteral("ПО записано не полностью: повторите обновление"));
    EXPECT_EQ(Child<updater::StateBall>("Image1")->ImageIndex(), updater::StateBall::kYellow);
}

// Broken off before the block with the device record: the panel is not left
// blank under a green status.
TEST_F(UpdaterWindow, UpdateBrokenOffBeforeTheRecordShowsTheApplicationIncomplete) {
    sim::SimulatorConfig config = BootLoader();
    std::string error;
    ASSERT_TRUE(config.faults.Add("fail-block:5", error)) << error;
    StartSim(config);
    const std::string path = WritePackage(SampleFirmware{});
    Open();
    ASSERT_TRUE(UntilConnected());
    ModalScript script({ChooseFile(path), CloseMessage()});
    ClickButton("ButtonUpdatePO");
    RunOut(script);
    ASSERT_FALSE(script.Seen().empty());
    EXPECT_TRUE(script.Seen().back().text.startsWith(QStringLiteral("Не удалось обновить ПО ...\nОшибка записи блока 5 ")))
        << script.Seen().back().text.toStdString();
    QTest::qWait(1200);
    EXPECT_EQ(Text("LabelState"), QStringLiteral("ПО записано не полностью: повторите обновление"));
    EXPECT_EQ(window->StatusPanelText(1), Text("LabelState"));
    EXPECT_EQ(Child<updater::StateBall>("Image1")->ImageIndex(), updater::StateBall::kYellow);
    EXPECT_EQ(Text("LabelVer"), QStringLiteral("ПО записано не полностью"));
}

// A controller whose update broke off (its power cut part-way, then back):
// from the boot loader's first answer the window says the application is not
// whole, never a green "connected" with the half-written record's version;
// the check and the start say why.
TEST_F(UpdaterWindow, HalfWrittenApplicationIsShownFromTheFirstAnswerAndTheCheckAndStartSayWhy) {
    const QString state = QStringLiteral("ПО записано не полностью: повторите обновление");
    struct Case {
        const char* what;
        std::uint32_t written;  // bytes of the image in flash, the rest erased
        const char* check;      // the check box's first line
    };
    const Case cases[] = {
        {"record written", 3712, "Контрольная сумма ПО: 0x"},  // 29 % of 12,288 bytes
        {"record not yet written", 512, "Програмное обеспечение в контроллере отсутствует !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampleFirmware firmware;
        firmware.length = 12288;
        std::vector<std::uint8_t> image = testsupport::SampleImage(firmware);
        image.resize(c.written);
        sim::SimulatorConfig config = BootLoader();
        config.firmware = image;
        StartSim(config);
        Open();
        ASSERT_TRUE(UntilStatus(transport::LinkStatus::kConnected));
        EXPECT_EQ(Text("LabelState"), state);
        EXPECT_EQ(window->StatusPanelText(1), state);
        EXPECT_EQ(Child<updater::StateBall>("Image1")->ImageIndex(), updater::StateBall::kYellow);
        QTest::qWait(1200);  // identifications have come
        EXPECT_EQ(Text("LabelState"), state);
        EXPECT_EQ(Text("LabelVer"), QStringLiteral("ПО записано не полностью"));
        EXPECT_TRUE(Text("LabelDevice").isEmpty());
        EXPECT_TRUE(IsZero(window->DeviceRecord()));
        EXPECT_TRUE(Child("ButtonUpdatePO")->isEnabled()) << "the update can be made again";

        ModalScript script({CloseMessage(), CloseMessage()});
        Action("mCheckSum")->trigger();
        ASSERT_TRUE(Until([&] { return script.Seen().size() == 1 && !script.Seen()[0].text.isEmpty(); }));
        QTest::qWait(300);
        ClickButton("ButtonStart");
        RunOut(script);
        ASSERT_EQ(script.Seen().size(), 2u);
        EXPECT_TRUE(script.Seen()[0].error);
        EXPECT_TRUE(script.Seen()[0].text.startsWith(QString::fromUtf8(c.check))) << script.Seen()[0].text.toStdString();
        EXPECT_TRUE(script.Seen()[0].text.endsWith(QStringLiteral("\nПО повреждено: повторите обновление.")))
            << script.Seen()[0].text.toStdString();
        EXPECT_EQ(script.Seen()[1].text,
                  QStringLiteral("Не удалось запустить приложение ...\nВ устройстве нет целого ПО (контрольная "
                                 "сумма не 0): повторите обновление."));
        EXPECT_TRUE(sim->InBootLoader());
        Close();
        sim.reset();
    }
}

}  // namespace
