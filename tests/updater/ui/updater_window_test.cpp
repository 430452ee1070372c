// The updater's main window against the stand-in controller, offscreen: the
// status display, the restart into the boot loader, updates with and without
// the board and version questions, preparation errors, the check-sum and
// start actions, the settings dialog, the progress panel, the debug window
// and the orderly stop at close.
#include <filesystem>
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "transport/link_settings.h"
#include "settings/program_settings.h"
#include "shell/elide_label.h"
#include "shell/form.h"
#include "platform/serial_port.h"
#include "support/pty_pair.h"
#include "support/firmware_image.h"
#include "protocol/device_record.h"
#include "updater_window_support.h"

namespace {

using testsupport::ChooseFile;
using testsupport::CloseMessage;
using testsupport::ModalScript;
using testsupport::No;
using testsupport::SampleFirmware;
using testsupport::Yes;

// The thread checks the written update by itself.
const QString kUpdated =
    QStringLiteral("Обновление ПО выполнено успешно ...\nПО записано и проверено: контрольная сумма в норме.");
const QString kAttention = QStringLiteral("Внимание");
const QString kError = QStringLiteral("Ошибка");

class UpdaterWindow : public testsupport::UpdaterWindowTest {
protected:
    // An update package of `firmware` in the test's folder; its path.
    std::string WritePackage(const SampleFirmware& firmware, const std::string& name = "update.fenk") {
        dir.write(name, testsupport::PackageBytes(testsupport::SampleImage(firmware)));
        return dir.file(name);
    }

    // The flash holds `image` from 0x08001000 on.
    bool Holds(const std::vector<std::uint8_t>& image) {
        const std::vector<std::uint8_t> flash = sim->FlashImage();
        return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
    }

    // Everything the window shows of the device, to tell whether it changed.
    QStringList Display() const {
        QStringList shown;
        for (const char* label : {"LabelState", "LabelDevice", "LabelVer", "LabelCpu", "LabelHwId", "LabelSize",
                                  "LabelCorrCode"})
            shown << Text(label);
        for (const char* button : {"ButtonUpdatePO", "ButtonStart", "ButtonRestartBrenvolt"})
            shown << QString::number(Child(button)->isEnabled());
        shown << QString::number(Child("PanelConnect")->isVisible())
              << QString::number(Child("PanelProgress")->isVisible());
        return shown;
    }
};

// The device record of the firmware the controller holds.
updater::DeviceRecord Installed(sim::Simulator& s) {
    const std::vector<std::uint8_t> flash = s.FlashImage();
    return updater::DeviceInfoFromBytes(flash.data() + updater::DeviceInfoOffset);
}

bool IsZero(const updater::DeviceRecord& info) {
    const updater::DeviceRecord zero{};
    return std::memcmp(&info, &zero, sizeof info) == 0;
}

// ---- status display and the restart ----

TEST_F(UpdaterWindow, RunningApplicationShowsTheInstructionsAndTheRestartBringsTheBootLoader) {
    sim::SimulatorConfig config;
    config.address = 44;
    StartSim(config);
    Open();
    ASSERT_TRUE(UntilStatus(TS_PORT_OPEN));

    EXPECT_EQ(Text("LabelState"), QStringLiteral("Порт открыт. Устройство не подключено ..."));
    EXPECT_EQ(window->StatusPanelText(1), Text("LabelState"));
    EXPECT_EQ(window->StatusPanelText(0), QStringLiteral("TCP 127.0.0.1:%1").arg(sim->TcpPort()));
    EXPECT_EQ(Child<StateBall>("Image1")->ImageIndex(), StateBall::kYellow);
    EXPECT_TRUE(Child("PanelConnect")->isVisible());
    EXPECT_FALSE(Child("ButtonUpdatePO")->isEnabled());
    EXPECT_FALSE(Child("ButtonStart")->isEnabled());
    EXPECT_FALSE(Action("mCheckSum")->isEnabled());
    EXPECT_TRUE(Action("mRestartBrenvolt")->isEnabled());
    EXPECT_TRUE(Child("ButtonRestartBrenvolt")->isEnabled());
    EXPECT_TRUE(Text("LabelDevice").isEmpty());

    // The address is asked for, preset with the stored one (none yet: 0);
    // 300 keeps its low byte, 44, which is the controller's address.
    QString preset;
    ModalScript script({testsupport::Enter(QStringLiteral("300"), &preset)});
    ClickButton("ButtonRestartBrenvolt");
    RunOut(script);
    ASSERT_EQ(script.Seen().size(), 1u);
    EXPECT_EQ(script.Seen()[0].title, QStringLiteral("Перезапуск Marrowick..."));
    EXPECT_EQ(script.Seen()[0].text, QStringLiteral("Введите MODBUS адрес устройства 0...247"));
    EXPECT_EQ(preset, QStringLiteral("0"));
    EXPECT_EQ(ReadModbusAdr(), 44);

    ASSERT_TRUE(UntilConnected());
    EXPECT_TRUE(sim->InBootLoader());
    // The restart's outcome is shown, under the button and in the status bar.
    const QString accepted = QStringLiteral("Устройство 44 приняло команду перезапуска ...");
    EXPECT_EQ(Text("LabelRestartResult"), accepted);
    EXPECT_EQ(window->StatusPanelText(2), accepted);
    const updater::DeviceRecord info = Installed(*sim);
    EXPECT_EQ(Text("LabelState"), QStringLiteral("Устройство подключено ..."));
    EXPECT_EQ(Child<StateBall>("Image1")->ImageIndex(), StateBall::kGreen);
    EXPECT_FALSE(Child("PanelConnect")->isVisible());
    EXPECT_TRUE(Child("PanelMain")->isVisible());
    EXPECT_EQ(Text("LabelDevice"), QStringLiteral("BRENVOLT"));
    EXPECT_EQ(Text("LabelVer"), QStringLiteral("1.4"));
    EXPECT_EQ(Text("LabelCpu"), QStringLiteral("STM32F030C8T6"));
    EXPECT_EQ(Text("LabelHwId"), QStringLiteral("7"));
    EXPECT_EQ(Text("LabelSize"), QString::number(info.Size));
    EXPECT_EQ(Text("LabelCorrCode"), QStringLiteral("%1").arg(info.CorrCode, 8, 16, QLatin1Char('0')).toUpper());
    EXPECT_EQ(std::memcmp(&window->DeviceRecord(), &info, sizeof info), 0);
    EXPECT_TRUE(Child("ButtonUpdatePO")->isEnabled());
    EXPECT_TRUE(Child("ButtonStart")->isEnabled());
    EXPECT_TRUE(Action("mCheckSum")->isEnabled());

    // The next restart is preset with the address stored last.
    ModalScript again({[&](QWidget* w) {
        preset = testsupport::Find<QLineEdit>(w, "Edit1")->text();
        QTest::keyClick(testsupport::Find<QLineEdit>(w, "Edit1"), Qt::Key_Escape);
    }});
    Action("mRestartBrenvolt")->trigger();
    RunOut(again);
    EXPECT_EQ(preset, QStringLiteral("44"));

    // The boot loader does not echo the command: the failure is shown too.
    ModalScript failing({testsupport::Enter(QStringLiteral("44"))});
    Action("mRestartBrenvolt")->trigger();
    RunOut(failing);
    const QString refused = QStringLiteral("Не удалось выполнить MODBUS команду ...: отвечает загрузчик, он уже запущен");
    EXPECT_TRUE(Until([&] { return window->StatusPanelText(2) == refused; })) << window->StatusPanelText(2).toStdString();
}

TEST_F(UpdaterWindow, StatusWithoutALinkAndWithAPortThatWillNotOpen) {
    struct Case {
        const char* what;
        std::string port;
        int status;
        const char* text;
        bool restart;  // the restart menu item and button
        int ball;      // never the red of a fault in the controller
    };
    const Case cases[] = {
        // On a first start the status says where to choose the connection.
        {"no link", "Type=0\r\n", TS_NOT_USED,
         "Не используется ...\nУкажите порт: \"Файл > Настройки программы ...\"", true, StateBall::kGrey},
        // COM200 names no device: the blocks end at COM96 and no alias pins it.
        {"COM port that does not open", "Type=1\r\nComPort=200\r\n", TS_OPEN_ERROR,
#ifdef _WIN32
         // COM numbers are the system's own there: the device's name is said too.
         "Ошибка открытия порта ! COM200 (\\\\.\\COM200): устройство отсутствует",
#else
         "Ошибка открытия порта ! COM200: устройство отсутствует",
#endif
         false, StateBall::kYellow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSettings(c.port);
        OpenWithSettings();
        ASSERT_TRUE(UntilStatus(c.status));
        EXPECT_EQ(Text("LabelState"), QString::fromUtf8(c.text));
        EXPECT_EQ(window->StatusPanelText(1), QString::fromUtf8(c.text).section(QLatin1Char('\n'), 0, 0));
        EXPECT_EQ(Child<StateBall>("Image1")->ImageIndex(), c.ball);
        EXPECT_EQ(Action("mRestartBrenvolt")->isEnabled(), c.restart);
        EXPECT_EQ(Child("ButtonRestartBrenvolt")->isEnabled(), c.restart);
        EXPECT_FALSE(Action("mCheckSum")->isEnabled());
        EXPECT_FALSE(Child("ButtonUpdatePO")->isEnabled());
        EXPECT_TRUE(Child("PanelConnect")->isVisible());
        Close();
    }
}

// A long status is broken between words over the panel's two lines, never
// cut inside a word, and never widens the window.
TEST_F(UpdaterWindow, ALongStatusIsBrokenBetweenWordsAndKeepsTheWindowsWidth) {
    WriteSettings("Type=0\r\n");
    OpenWithSettings();
    ASSERT_TRUE(UntilStatus(TS_NOT_USED));
    const int width = window->width();
    const int minimum = window->minimumSizeHint().width();
    window->ShowStatusNote(TS_OPEN_ERROR, "COM33 (/dev/ttyUSB0): устройство занято другой программой, следующая попытка "
                                          "через 5 с; закройте программу, которая держит порт, или выберите другой");
    QTest::qWait(100);
    auto* state = Child<ElideLabel>("LabelState");
    const QStringList words = state->text().split(QLatin1Char(' '));
    const QStringList lines = state->ShownLines();
    ASSERT_EQ(lines.size(), 2);
    for (const QString& line : lines) {
        QString shown = line;
        if (shown.endsWith(QChar(0x2026))) shown.chop(1);
        for (const QString& word : shown.split(QLatin1Char(' ')))
            EXPECT_TRUE(words.contains(word)) << "cut inside a word: " << line.toStdString();
    }
    EXPECT_EQ(state->toolTip(), state->text());
    EXPECT_EQ(window->width(), width);
    EXPECT_EQ(window->minimumSizeHint().width(), minimum);
}

// Every text of the window in the window's face, the status bar's too:
// restyling for the skin at show must not hand a control back the font the
// system gives it (on Windows a serif one under Wine).
TEST_F(UpdaterWindow, StatusBarKeepsTheWindowsFontWithAndWithoutASkin) {
    for (const char* look : {"", "UseSkin=0\r\n"}) {
        SCOPED_TRACE(look);
        WriteSettings("Type=0\r\n", look);
        OpenWithSettings();
        ASSERT_TRUE(UntilStatus(TS_NOT_USED));
        for (const char* name : {"StatusPanel1", "StatusPanel2", "StatusPanel3"}) {
            const QFont font = Child(name)->font();
            EXPECT_EQ(font.families(), FormFont(13).families()) << name;
            EXPECT_EQ(font.pixelSize(), 13) << name;
        }
        Close();
    }
}

// ---- updates ----

TEST_F(UpdaterWindow, UpdateFromThePresetPackageShowsProgressAndTheResult) {
    StartSim(BootLoader());
    SampleFirmware firmware;
    firmware.version = 0x0105;  // 1.5 over the factory 1.4, for the same board 7
    const std::string path = WritePackage(firmware);
    Open("HexFileName=" + path + "\r\n");
    ASSERT_TRUE(UntilConnected());

    std::vector<int> positions;
    QString header;
    bool panelShown = false;
    QObject::connect(Child<QProgressBar>("ProgressBar"), &QProgressBar::valueChanged, [&](int v) {
        positions.push_back(v);
        header = Text("LabelHdr");
        panelShown = panelShown || Child("PanelProgress")->isVisible();
    });

    QStringList filters;
    QStringList preset;
    QString date;
    ModalScript script({[&](QWidget* w) {
                            auto* dialog = qobject_cast<QFileDialog*>(w);
                            ASSERT_NE(dialog, nullptr);
                            filters = dialog->nameFilters();
                            preset = dialog->selectedFiles();
                            // The listing's dates in the Russian form, whatever the system's locale.
                            auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
                            ASSERT_NE(tree, nullptr);
                            const QString name = QFileInfo(QString::fromStdString(path)).fileName();
                            EXPECT_TRUE(QTest::qWaitFor(
                                [&] {
                                    const QModelIndexList rows = tree->model()->match(
                                        tree->model()->index(0, 0, tree->rootIndex()), Qt::DisplayRole, name);
                                    if (rows.isEmpty()) return false;
                                    date = rows.first().siblingAtColumn(3).data().toString();
                                    return true;
                                },
                                5000));
                            static_cast<QDialog*>(dialog)->accept();  // takes the preset file
                        },
                        CloseMessage()});
    ClickButton("ButtonUpdatePO");
    RunOut(script);

    EXPECT_EQ(filters, QStringList({QStringLiteral("Пакеты и HEX (*.fenk *.hex)"), QStringLiteral("Файл обновления (*.fenk)"),
                                    QStringLiteral("Файлы HEX (*.hex)")}));
    // The dialog gives paths in Qt's form ('/'), whatever the system's separator.
    EXPECT_EQ(preset, QStringList({QDir::fromNativeSeparators(QString::fromStdString(path))}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d$)")).match(date).hasMatch())
        << date.toStdString();
    ASSERT_EQ(script.Seen().size(), 2u) << "no question for a newer version of the same board";
    EXPECT_EQ(script.Seen()[1].title, kAttention);
    EXPECT_EQ(script.Seen()[1].text, kUpdated);
    EXPECT_TRUE(panelShown);
    EXPECT_EQ(header, QStringLiteral("Выполняется обновление ПО ..."));
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back(), 4096);
    EXPECT_EQ(Child<QProgressBar>("ProgressBar")->maximum(), 4096);
    EXPECT_FALSE(Child("PanelProgress")->isVisible());
    EXPECT_TRUE(Holds(testsupport::SampleImage(firmware)));
    EXPECT_EQ(window->FileName(), QString::fromStdString(path));
    EXPECT_EQ(ReadHexFileName(), path);
    // The boot loader now reports the new firmware.
    EXPECT_TRUE(Until([&] { return Text("LabelVer") == QStringLiteral("1.5"); }));
}

// The file dialog opens in the folder of the file chosen last, also when that
// file has gone since, under the one filter that lists packages and HEX files.
TEST_F(UpdaterWindow, FileDialogOpensWhereTheLastFileWasUnderTheFilterForBoth) {
    StartSim(BootLoader());
    std::filesystem::create_directories(dir.path() + "/firmware");
    dir.write("firmware/old.hex", "");
    const struct {
        const char* what;
        std::string last;  // "HexFileName"
        QStringList selected;
    } cases[] = {
        {"a HEX file", dir.path() + "/firmware/old.hex",
         {QDir::fromNativeSeparators(QString::fromStdString(dir.path() + "/firmware/old.hex"))}},
        {"a file gone since", dir.path() + "/firmware/gone.fenk", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open("HexFileName=" + c.last + "\r\n");
        ASSERT_TRUE(UntilConnected());
        QString folder;
        QString filter;
        QStringList selected;
        ModalScript script({[&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            folder = dialog->directory().absolutePath();
            filter = dialog->selectedNameFilter();
            selected = dialog->selectedFiles();
            dialog->reject();
        }});
        ClickButton("ButtonUpdatePO");
        RunOut(script);
        // The dialog speaks with Qt's separators on every system.
        EXPECT_EQ(folder, QDir::fromNativeSeparators(QString::fromStdString(dir.path() + "/firmware")));
        EXPECT_EQ(filter, QStringLiteral("Пакеты и HEX (*.fenk *.hex)"));
        if (!c.selected.isEmpty()) EXPECT_EQ(selected, c.selected);
        Close();
    }
}

TEST_F(UpdaterWindow, BoardAndVersionQuestionsGuardAnUpdateThatDoesNotFit) {
    struct Case {
        const char* what;
        bool erased;          // a controller without an application
        std::uint16_t version;
        std::uint32_t hwId;
        std::vector<ModalScript::Step> answers;  // after the file dialog
        const char* question;                    // the one asked, or none
        bool written;
    };
    const Case cases[] = {
        {"older version, no", false, 0x0103, 7, {No()}, "Действительно записать обновление версии 1.3 вместо 1.4 ?",
         false},
        {"other board, no", false, 0x0105, 9, {No()}, "board", false},
        {"other board, yes", false, 0x0105, 9, {Yes(), CloseMessage()}, "board", true},
        {"same version and board", false, 0x0104, 7, {CloseMessage()}, nullptr, true},
        {"erased controller", true, 0x0100, 9, {CloseMessage()}, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::SimulatorConfig config = BootLoader();
        if (c.erased) config.firmware = std::vector<std::uint8_t>{};
        StartSim(config);
        SampleFirmware firmware;
        firmware.version = c.version;
        firmware.hwId = c.hwId;
        const std::string path = WritePackage(firmware);
        Open();
        ASSERT_TRUE(UntilStatus(TS_CONNECTED));
        if (c.erased) {
            // The boot loader's record has no valid Magic: nothing is shown.
            QTest::qWait(1200);
            EXPECT_TRUE(Text("LabelDevice").isEmpty());
        } else {
            ASSERT_TRUE(UntilConnected());
        }
        const std::vector<std::uint8_t> before = sim->FlashImage();

        std::vector<ModalScript::Step> steps = {ChooseFile(path)};
        steps.insert(steps.end(), c.answers.begin(), c.answers.end());
        ModalScript script(steps);
        ClickButton("ButtonUpdatePO");
        RunOut(script);

        const std::vector<testsupport::SeenModal>& seen = script.Seen();
        const std::size_t questions =
            std::count_if(seen.begin(), seen.end(), [](const auto& s) { return s.kind == "ConfirmDialog"; });
        if (!c.question) {
            EXPECT_EQ(questions, 0u);
        } else {
            ASSERT_EQ(questions, 1u);
            EXPECT_EQ(seen[1].title, kAttention);
            const QString expected =
                std::string(c.question) == "board"
                    ? QStringLiteral("Файл \"%1\" содержит обновление для другой версии платы (9)! После "
                                     "обновления устройство будет неработоспособно !\n Хотите продолжить?")
                          .arg(QString::fromStdString(path))
                    : QString::fromUtf8(c.question);
            EXPECT_EQ(seen[1].text, expected);
        }
        if (c.written) {
            EXPECT_EQ(seen.back().text, kUpdated);
            EXPECT_TRUE(Holds(testsupport::SampleImage(firmware)));
        } else {
            // Declined: nothing is queued, so no progress and no result
            // follow within a whole work cycle.
            QTest::qWait(800);
            EXPECT_EQ(script.Unexpected(), 0);
            EXPECT_FALSE(Child("PanelProgress")->isVisible());
            EXPECT_EQ(sim->FlashImage(), before);
        }
        Close();
        sim.reset();
    }
}

TEST_F(UpdaterWindow, EnterTwiceAfterChoosingAFileForAnotherBoardWritesNothing) {
    StartSim(BootLoader());
    SampleFirmware firmware;
    firmware.hwId = 17;  // the controller's board is 7
    const std::string path = WritePackage(firmware);
    Open();
    ASSERT_TRUE(UntilConnected());
    const std::vector<std::uint8_t> before = sim->FlashImage();

    bool noIsDefault = false;
    ModalScript script({ChooseFile(path, true),  // the first Enter: the file dialog takes the path
                        [&](QWidget* w) {
                            // The second Enter lands on the board question.
                            noIsDefault = testsupport::Find<QPushButton>(w, "sBitBtnCancel")->isDefault();
                            QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, Qt::Key_Return);
                        }});
    ClickButton("ButtonUpdatePO");
    RunOut(script);
    ASSERT_EQ(script.Seen().size(), 2u);
    EXPECT_EQ(script.Seen()[1].kind, QStringLiteral("ConfirmDialog"));
    EXPECT_TRUE(noIsDefault);
    // Answered "Нет": nothing queued, so no progress, no result, the flash as it was.
    QTest::qWait(800);
    EXPECT_EQ(script.Unexpected(), 0);
    EXPECT_FALSE(Child("PanelProgress")->isVisible());
    EXPECT_EQ(sim->FlashImage(), before);
}

TEST_F(UpdaterWindow, FailuresComeInTheErrorBoxAndSuccessesInTheInformationBox) {
    // A flash that refuses its second block, then the same update again.
    sim::SimulatorConfig config = BootLoader();
    std::string error;
    ASSERT_TRUE(config.faults.Add("fail-block:2", error)) << error;
    StartSim(config);
    SampleFirmware firmware;
    firmware.version = 0x0105;
    const std::string path = WritePackage(firmware);
    Open("HexFileName=" + path + "\r\n");
    ASSERT_TRUE(UntilConnected());
    const auto accept = [](QWidget* w) { static_cast<QDialog*>(w)->accept(); };  // the preset file
    for (const bool fails : {true, false}) {
        ModalScript script({accept, CloseMessage()});
        ClickButton("ButtonUpdatePO");
        RunOut(script);
        ASSERT_EQ(script.Seen().size(), 2u);
        EXPECT_EQ(script.Seen()[1].text,
                  fails ? QStringLiteral("Не удалось обновить ПО ...\nОшибка записи блока 2 из 32, адрес 0x08001080 "
                                         "(134221952): загрузчик отказал в записи блока.\nЗаписано 128 байт из 4096. "
                                         "ПО в устройстве записано не полностью: повторите обновление.")
                        : kUpdated);
        EXPECT_EQ(script.Seen()[1].title, fails ? kError : kAttention);
        EXPECT_EQ(script.Seen()[1].error, fails);
    }
    // "Запуск Brenvolt" with the controller gone: the start is not answered.
    sim->Stop();
    {
        ModalScript script({CloseMessage()});
        ClickButton("ButtonStart");
        RunOut(script);
        ASSERT_EQ(script.Seen().size(), 1u);
        EXPECT_TRUE(script.Seen()[0].text.startsWith(QStringLiteral("Не удалось запустить приложение ...\n")))
            << script.Seen()[0].text.toStdString();
        EXPECT_EQ(script.Seen()[0].title, kError);
        EXPECT_TRUE(script.Seen()[0].error);
    }
}

TEST_F(UpdaterWindow, PreparationErrorShowsItsMessageAndLeavesTheWindowAsItWas) {
    StartSim(BootLoader());
    Open();
    ASSERT_TRUE(UntilConnected());
    const std::vector<std::uint8_t> flash = sim->FlashImage();

    const std::vector<std::uint8_t> image = testsupport::SampleImage();
    testsupport::PackageFields notFenk;
    notFenk.signature = "FENX";
    testsupport::PackageFields tooShort;
    tooShort.setLength = true;
    tooShort.length = 1023;
    // Only the boot-loader area and 1000 bytes beyond it.
    const std::vector<std::uint8_t> little(image.begin(), image.begin() + 1000);
    struct Case {
        const char* file;
        std::string bytes;
        const char* before;  // the message: before, the quoted path, after
        const char* after;
    };
    const Case cases[] = {
        {"other.fenk", testsupport::PackageBytes(image, notFenk), "Файл ", " не является обновлением Marrowick ..."},
        {"short.FENK", testsupport::PackageBytes(image, tooShort), "Ошибочные данные в файле ", ""},
        {"little.hex", testsupport::FirmwareHex(little), "Мало данных в файле: ", ""},
        // The loader's reason, and the size against the limit.
        {"far.hex", testsupport::HexText(std::vector<std::uint8_t>(16, 1), updater::FlashAddress + 0x9000),
         "Не удалось прочитать из файла ",
         "\nАдрес 0x08009000 в строке 2 за пределами области 32 КБ (0x08000000-0x08007FFF)"},
        {"large.fenk", testsupport::PackageBytes(testsupport::SampleImage({.length = 28000})),
         "Не удалось обновить ПО ...\nОбраз ПО занимает 28000 байт, а в контроллер помещается не более 27648 байт "
         "(файл ",
         ")."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        dir.write(c.file, c.bytes);
        const QStringList shown = Display();
        ModalScript script({ChooseFile(dir.file(c.file)), CloseMessage()});
        ClickButton("ButtonUpdatePO");
        RunOut(script);
        ASSERT_EQ(script.Seen().size(), 2u);
        EXPECT_EQ(script.Seen()[1].kind, QStringLiteral("MessageDialog"));
        EXPECT_EQ(script.Seen()[1].title, kError);
        EXPECT_EQ(script.Seen()[1].text, QString::fromUtf8(c.before) + '"' + QString::fromStdString(dir.file(c.file)) +
                                             '"' + QString::fromUtf8(c.after));
        EXPECT_EQ(Display(), shown);
        // The choice is remembered all the same, for the next attempt.
        EXPECT_EQ(ReadHexFileName(), dir.file(c.file));
    }
    QTest::qWait(700);
    EXPECT_EQ(sim->FlashImage(), flash);
}

TEST_F(UpdaterWindow, SecondUpdateWhileOneRunsIsRefusedAndTheFirstGoesOn) {
    StartSim(BootLoader());
    SampleFirmware firmware;
    firmware.version = 0x0106;
    const std::string path = WritePackage(firmware);
    Open();
    ASSERT_TRUE(UntilConnected());

    // Inside the first progress report the update waits for the window, so
    // the second attempt is made while the first is certainly pending.
    bool tried = false;
    QObject::connect(Child<QProgressBar>("ProgressBar"), &QProgressBar::valueChanged, [&](int v) {
        if (tried || v == 0) return;
        tried = true;
        window->ButtonUpdatePOClick();
    });
    ModalScript script({ChooseFile(path), ChooseFile(path), CloseMessage(), CloseMessage()});
    ClickButton("ButtonUpdatePO");
    RunOut(script);
    const std::vector<testsupport::SeenModal>& seen = script.Seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].title, kError);
    EXPECT_EQ(seen[2].text,
              QStringLiteral("Не удалось запустить обновление из Файла \"%1\"").arg(QString::fromStdString(path)));
    EXPECT_EQ(seen[3].title, kAttention);
    EXPECT_EQ(seen[3].text, kUpdated);
    EXPECT_TRUE(Holds(testsupport::SampleImage(firmware)));
}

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
        ASSERT_TRUE(UntilStatus(TS_CONNECTED));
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
    EXPECT_TRUE(DebugWindow.isNull());
    QTest::keyClick(Child("ButtonUpdatePO"), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_FALSE(DebugWindow.isNull());
    EXPECT_TRUE(DebugWindow->isVisible());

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
    ASSERT_TRUE(UntilStatus(TS_PORT_OPEN));
    EXPECT_EQ(Text("LabelState"), QStringLiteral("Приложение Brenvolt работает ..."));
    EXPECT_TRUE(Text("LabelRestartResult").isEmpty());
    EXPECT_EQ(window->StatusPanelText(1), Text("LabelState"));
    EXPECT_EQ(Child<StateBall>("Image1")->ImageIndex(), StateBall::kGreen);
    EXPECT_EQ(Text("LabelConnectHeader"),
              QStringLiteral("Приложение работает. Чтобы обновить ПО, перезапустите Brenvolt:"));
    EXPECT_TRUE(Child("ButtonRestartBrenvolt")->isEnabled());
    EXPECT_TRUE(Child("PanelConnect")->isVisible());
    EXPECT_TRUE(Text("LabelDevice").isEmpty());
    EXPECT_TRUE(Text("LabelVer").isEmpty());
    EXPECT_FALSE(Child("ButtonUpdatePO")->isEnabled());
    EXPECT_FALSE(Action("mCheckSum")->isEnabled());
    EXPECT_TRUE(IsZero(window->DeviceRecord()));
    ASSERT_FALSE(DebugWindow.isNull());
    EXPECT_GE(DebugWindow->LineCount(), 7);
    EXPECT_EQ(DebugWindow->Line(0), QStringLiteral("Не удалось выполнить MODBUS команду ..."));
    EXPECT_EQ(DebugWindow->Line(1), QStringLiteral("Не удалось прочитать FLASH"));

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
    EXPECT_EQ(Installed(*sim).Ver, 0x0109);
    QTest::qWait(1200);
    EXPECT_EQ(Text("LabelVer"), QStringLiteral("ПО записано не полностью"));
    EXPECT_TRUE(Text("LabelDevice").isEmpty());
    EXPECT_TRUE(IsZero(window->DeviceRecord()));
    EXPECT_TRUE(Child("ButtonUpdatePO")->isEnabled()) << "the update can be made again";
    EXPECT_EQ(Text("LabelState"), QStringLiteral("ПО записано не полностью: повторите обновление"));
    EXPECT_EQ(Child<StateBall>("Image1")->ImageIndex(), StateBall::kYellow);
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
    EXPECT_EQ(Child<StateBall>("Image1")->ImageIndex(), StateBall::kYellow);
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
        ASSERT_TRUE(UntilStatus(TS_CONNECTED));
        EXPECT_EQ(Text("LabelState"), state);
        EXPECT_EQ(window->StatusPanelText(1), state);
        EXPECT_EQ(Child<StateBall>("Image1")->ImageIndex(), StateBall::kYellow);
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

// ---- settings, layout, close ----

TEST_F(UpdaterWindow, SettingsDialogChangesTheLinkAndReplacesTheThread) {
    StartSim({});
    WriteSettings("Type=0\r\n");
    OpenWithSettings();
    ASSERT_TRUE(UntilStatus(TS_NOT_USED));
    const updater::UpdaterThread* first = window->Thread();

    // Cancel changes nothing.
    ModalScript cancel({testsupport::Click("ButtonCancel")});
    Action("mSetup")->trigger();
    RunOut(cancel);
    EXPECT_EQ(cancel.Seen().at(0).kind, QStringLiteral("ConnectionDialog"));
    EXPECT_EQ(window->Thread(), first);
    EXPECT_EQ(window->Port().type, LinkSettings::kNone);

    const QString port = QString::number(sim->TcpPort());
    ModalScript ok({[&](QWidget* w) {
        auto* pages = testsupport::Find<QTabWidget>(w, "PageControlPort");
        ASSERT_NE(pages, nullptr);
        pages->setCurrentWidget(testsupport::Find(w, "TabSheetPortTcp"));
        testsupport::Find<QLineEdit>(w, "EditTcpAdr")->setText(QStringLiteral("127.0.0.1"));
        testsupport::Find<QLineEdit>(w, "EditTcpPort")->setText(port);
        QTest::mouseClick(testsupport::Find<QPushButton>(w, "ButtonOk"), Qt::LeftButton);
    }});
    Action("mSetup")->trigger();
    RunOut(ok);
    ASSERT_TRUE(UntilStatus(TS_PORT_OPEN));
    EXPECT_EQ(window->StatusPanelText(0), QStringLiteral("TCP 127.0.0.1:") + port);
    EXPECT_EQ(window->Port().type, LinkSettings::kTcp);
    // The store holds the new record (written to the file at close).
    LinkSettings stored;
    ASSERT_TRUE(stored.Load());
    EXPECT_EQ(stored.type, LinkSettings::kTcp);
    EXPECT_EQ(stored.tcpPort, sim->TcpPort());
}

// A port another program holds: the status names the device and the
// reason; once the port is free, OK in the settings without a change opens
// it at once.
TEST_F(UpdaterWindow, OkWithoutAChangeTriesAPortThatDidNotOpenAgain) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a COM alias link (POSIX) to a port held open by another handle, which Wine opens again";
#endif
    testsupport::PtyPair pty;
    platform::SerialPort other;
    ASSERT_TRUE(other.Open(pty.path()));
    roots.roots.userConfigHome = dir.path() + "/config";
    roots.Apply();
    std::filesystem::create_directories(dir.path() + "/config/brenvolt/ports");
    std::filesystem::create_symlink(pty.path(), dir.path() + "/config/brenvolt/ports/COM218");
    WriteSettings("Type=1\r\nComPort=218\r\n");
    OpenWithSettings();
    ASSERT_TRUE(UntilStatus(TS_OPEN_ERROR));
    EXPECT_EQ(window->StatusPanelText(1), QStringLiteral("Ошибка открытия порта ! COM218 (%1): занято другой программой")
                                              .arg(QString::fromStdString(pty.path())));
    other.Close();
    ModalScript ok({testsupport::Click("ButtonOk")});
    Action("mSetup")->trigger();
    RunOut(ok);
    EXPECT_TRUE(UntilStatus(TS_PORT_OPEN)) << "tried again";
    EXPECT_EQ(window->Port().comPort, 218);
}

TEST_F(UpdaterWindow, CaptionMenusAboutBoxAndExit) {
    WriteSettings("Type=0\r\n");
    OpenWithSettings();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Обновление ПО Brenvolt"));

    // Each menu with its items, a separator as "-".
    QStringList menus;
    for (QAction* top : window->menuBar()->actions()) {
        QString line = top->text() + QStringLiteral(":");
        for (QAction* item : top->menu()->actions()) line += QLatin1Char(' ') + (item->isSeparator() ? "-" : item->text());
        menus << line;
    }
    EXPECT_EQ(menus, QStringList({
                         QStringLiteral("&Файл: &Настройки программы ... - &Выход"),
                         QStringLiteral("&Выполнить: &Перезапустить устройство Brenvolt ... - Про&верить ПО в устройстве ..."),
                         QStringLiteral("&Помощь: &О программе ..."),
                     }));

    ModalScript about({testsupport::Click("sBitBtn1")});
    Action("mAbout")->trigger();
    RunOut(about);
    EXPECT_EQ(about.Seen().at(0).kind, QStringLiteral("AboutDialog"));

    Action("mClose")->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->Closing());
    EXPECT_EQ(window->Thread(), nullptr);
}

// The menus' Cyrillic letters by the keys that carry them, also with a Latin
// layout on: Alt and the key of "Ф" (A) open "Файл", the key of "В" (D) then
// picks "Выход".
TEST_F(UpdaterWindow, MenuLettersWorkWithALatinLayout) {
    WriteSettings("Type=0\r\n");
    OpenWithSettings();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QMenu* file = window->menuBar()->actions().at(0)->menu();
    QTest::keyClick(window.get(), Qt::Key_A, Qt::AltModifier);
    ASSERT_TRUE(Until([&] { return QApplication::activePopupWidget() == file; }, 3000)) << "Alt+A opens \"Файл\"";
    QTest::keyClick(file, Qt::Key_D);
    EXPECT_TRUE(Until([&] { return window->Closing(); }, 3000)) << "D picks \"Выход\"";
}

TEST_F(UpdaterWindow, ProgressPanelStaysCentredWhenTheWindowIsResized) {
    WriteSettings("Type=0\r\n");
    OpenWithSettings();
    ASSERT_TRUE(UntilStatus(TS_NOT_USED));
    window->StartProgress("Выполняется обновление ПО ...", 1000);
    QWidget* panel = Child("PanelProgress");
    QWidget* client = window->centralWidget();
    for (QSize size : {QSize(621, 400), QSize(900, 600), QSize(600, 380)}) {
        window->resize(size);
        QCoreApplication::processEvents();
        SCOPED_TRACE(client->width());
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->width(), client->width() - 48);
        EXPECT_EQ(panel->x(), 24);
        EXPECT_EQ(panel->height(), 66);
        EXPECT_EQ(panel->y(), (client->height() - 66) / 2);
    }
    window->SetProgress(500);
    EXPECT_EQ(Child<QProgressBar>("ProgressBar")->value(), 500);
    window->SetProgress(-1);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(UpdaterWindow, ClosingDuringAnUpdateLetsItFinishAndStoresTheSettings) {
    sim::SimulatorConfig config = BootLoader();
    std::string error;
    ASSERT_TRUE(config.faults.Add("delay:25", error)) << error;  // about a second for the update
    StartSim(config);
    SampleFirmware firmware;
    firmware.version = 0x0107;
    const std::string path = WritePackage(firmware);
    Open();
    ASSERT_TRUE(UntilConnected());

    std::vector<std::string> events;
    bool closeAsked = false;
    QObject::connect(Child<QProgressBar>("ProgressBar"), &QProgressBar::valueChanged, [&](int v) {
        if (closeAsked || v == 0) return;
        closeAsked = true;
        // Not from inside the report itself: the close waits for the thread,
        // which waits for the report.
        QTimer::singleShot(0, window.get(), [&] {
            events.push_back("close");
            window->close();
            events.push_back("closed");
        });
    });
    ModalScript script({ChooseFile(path), [&](QWidget* w) {
                            events.push_back("result");
                            CloseMessage()(w);
                        }});
    ClickButton("ButtonUpdatePO");
    RunOut(script);
    ASSERT_TRUE(Until([&] { return events.size() == 3; }));
    EXPECT_EQ(events, (std::vector<std::string>{"close", "result", "closed"}));
    EXPECT_EQ(script.Seen().back().text, kUpdated);
    EXPECT_EQ(window->Thread(), nullptr);
    EXPECT_TRUE(Holds(testsupport::SampleImage(firmware)));

    const std::string saved = dir.read("lib/Dunmeral/Dunmeral.ini");
    EXPECT_NE(saved.find("[FormMarrowick]"), std::string::npos) << saved;
    EXPECT_NE(saved.find("SkinName=Ubuntu (internal)"), std::string::npos) << saved;
    EXPECT_NE(saved.find("HexFileName=" + path), std::string::npos) << saved;
}

}  // namespace
