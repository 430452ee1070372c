// Updates through the updater window against the stand-in controller,
// offscreen: progress and result, the file dialog, the board and version
// questions, preparation errors and a second update while one runs.
#include <filesystem>
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <string>
#include <vector>

#include "settings/program_settings.h"
#include "support/firmware_image.h"
#include "updater_window_support.h"

namespace {

using testsupport::ChooseFile;
using testsupport::CloseMessage;
using testsupport::kAttention;
using testsupport::kError;
using testsupport::kUpdated;
using testsupport::ModalScript;
using testsupport::No;
using testsupport::SampleFirmware;
using testsupport::Yes;
using UpdaterWindow = testsupport::UpdaterWindowTest;

// ---- updates ----

TEST_F(UpdaterWindow, UpdateFromThePresetPackageShowsProgressAndTheResult) {
    StartSim(BootLoader());
    SampleFirmware firmware;
    firmware.version = 0x0105;  // 1.5 over the factory 1.4, for the same board 7
    // WritePackage writes a package built from the firmware fields and gives back its path, which
    // the settings line below presets as the last chosen file.
    const std::string path = WritePackage(firmware);
    // The settings text passed to Open is a single "HexFileName=<path>" line ending in CR LF, so
    // the window starts with this file already chosen.
    Open("HexFileName=" + path + "\r\n");
    ASSERT_TRUE(UntilConnected());

    // The header and panel visibility are sampled inside the progress handler because the panel is
    // hidden again once the result is shown, so only a look taken during progress can prove it was
    // visible.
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
    // Steps answer the modals in the order they appear: first the file dialog, then the result
    // message. A failing ASSERT inside a step only returns from that lambda, so the checks below
    // still run.
    ModalScript script({[&](QWidget* w) {
                            auto* dialog = qobject_cast<QFileDialog*>(w);
                            ASSERT_NE(dialog, nullptr);
                            filters = dialog->nameFilters();
                            preset = dialog->selectedFiles();
                            // The listing's dates in the Russian form, whatever the system's locale.
                            auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
                            ASSERT_NE(tree, nullptr);
                            const QString name = QFileInfo(QString::fromStdString(path)).fileName();
                            // The dialog's model fills its listing asynchronously, so the
                            // package's row is polled for up to 5000 ms. Column 3 of a file-system
                            // listing is the modification date, which the pattern below checks as
                            // DD.MM.YYYY HH:MM.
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
    // The click opens the dialog modally, and RunOut plays the script against the modals the click
    // brings up.
    ClickButton("ButtonUpdatePO");
    RunOut(script);

    // The combined filter for both extensions comes first, then one filter for each kind of file.
    EXPECT_EQ(filters, QStringList({QStringLiteral("Пакеты и HEX (*.fenk *.hex)"), QStringLiteral("Файл обновления (*.fenk)"),
                                    QStringLiteral("Файлы HEX (*.hex)")}));
    // The dialog gives paths in Qt's form ('/'), whatever the system's separator.
    EXPECT_EQ(preset, QStringList({QDir::fromNativeSeparators(QString::fromStdString(path))}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d$)")).match(date).hasMatch())
        << date.toStdString();
    // Two modals means only the file dialog and the result appeared; a confirmation question would
    // be a third.
    ASSERT_EQ(script.Seen().size(), 2u) << "no question for a newer version of the same board";
    EXPECT_EQ(script.Seen()[1].title, kAttention);
    EXPECT_EQ(script.Seen()[1].text, kUpdated);
    EXPECT_TRUE(panelShown);
    EXPECT_EQ(header, QStringLiteral("Выполняется обновление ПО ..."));
    ASSERT_FALSE(positions.empty());
    // The last position equals the maximum of 4096, which is the image size, so the bar finishes
    // full rather than stopping short.
    EXPECT_EQ(positions.back(), 4096);
    EXPECT_EQ(Child<QProgressBar>("ProgressBar")->maximum(), 4096);
    EXPECT_FALSE(Child("PanelProgress")->isVisible());
    // Holds compares the simulated flash with the image built from the same firmware fields that
    // went into the package.
    EXPECT_TRUE(Holds(testsupport::SampleImage(firmware)));
    // The chosen path is kept both by the window and in the stored settings, so the next run
    // starts from it.
    EXPECT_EQ(window->FileName(), QString::fromStdString(path));
    EXPECT_EQ(settings::ReadHexFileName(), path);
    // The boot loader now reports the new firmware.
    EXPECT_TRUE(Until([&] { return Text("LabelVer") == QStringLiteral("1.5"); }));
}

// The file dialog opens in the folder of the file chosen last, also when that
// file has gone since, under the one filter that lists packages and HEX files.
TEST_F(UpdaterWindow, FileDialogOpensWhereTheLastFileWasUnderTheFilterForBoth) {
    StartSim(BootLoader());
    // The first case names a real file. The second names a file in the same folder that was never
    // created, so only the folder part of a gone file can be reused.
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
        // Each case opens a fresh window with its own HexFileName and closes it at the end of the
        // loop, so no choice carries over between cases.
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
            // Rejecting means no update starts, so the single-step script expects no message after
            // the dialog.
            dialog->reject();
        }});
        ClickButton("ButtonUpdatePO");
        RunOut(script);
        // The dialog speaks with Qt's separators on every system.
        EXPECT_EQ(folder, QDir::fromNativeSeparators(QString::fromStdString(dir.path() + "/firmware")));
        EXPECT_EQ(filter, QStringLiteral("Пакеты и HEX (*.fenk *.hex)"));
        // A gone file cannot be preselected, so the selection is checked only for the file that
        // exists.
        if (!c.selected.isEmpty()) {
            EXPECT_EQ(selected, c.selected);
        }
        Close();
    }
}

TEST_F(UpdaterWindow, BoardAndVersionQuestionsGuardAnUpdateThatDoesNotFit) {
    // In the cases, "answers" are the steps after the file dialog. "question" is either literal
    // text, the marker "board" for the other-board text that is built with the path, or nullptr
    // when no question may appear.
    struct Case {
        const char* what;
        bool erased;          // a controller without an application
        std::uint16_t version;
        std::uint32_t hwId;
        std::vector<ModalScript::Step> answers;  // after the file dialog
        const char* question;                    // the one asked, or none
        bool written;
    };
    // Traced against a controller running 1.4 on board 7: 0x0103 on board 7 asks the older-version
    // question; board 9 asks the board question, and only Yes writes; 0x0104 on board 7 asks
    // nothing; an erased controller asks nothing even for board 9.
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
        // An empty firmware vector leaves the simulated flash without an application.
        if (c.erased) config.firmware = std::vector<std::uint8_t>{};
        StartSim(config);
        SampleFirmware firmware;
        firmware.version = c.version;
        firmware.hwId = c.hwId;
        const std::string path = WritePackage(firmware);
        Open();
        // For the erased controller only the link state is awaited, because its device label stays
        // empty and a wait for device data would never succeed.
        ASSERT_TRUE(UntilStatus(transport::LinkStatus::kConnected));
        if (c.erased) {
            // The boot loader's record has no valid Magic: nothing is shown.
            QTest::qWait(1200);
            EXPECT_TRUE(Text("LabelDevice").isEmpty());
        } else {
            ASSERT_TRUE(UntilConnected());
        }
        // This flash snapshot lets the declined cases prove that nothing was written.
        const std::vector<std::uint8_t> before = sim->FlashImage();

        // ChooseFile answers the dialog and the case's answers follow it, so seen[1] is the
        // question whenever one is asked.
        std::vector<ModalScript::Step> steps = {ChooseFile(path)};
        steps.insert(steps.end(), c.answers.begin(), c.answers.end());
        ModalScript script(steps);
        ClickButton("ButtonUpdatePO");
        RunOut(script);

        const std::vector<testsupport::SeenModal>& seen = script.Seen();
        // Questions are counted by dialog class, so the file dialog and the message boxes are not
        // included in the count.
        const std::size_t questions =
            std::count_if(seen.begin(), seen.end(), [](const auto& s) { return s.kind == "shell::ConfirmDialog"; });
        if (!c.question) {
            EXPECT_EQ(questions, 0u);
        } else {
            ASSERT_EQ(questions, 1u);
            EXPECT_EQ(seen[1].title, kAttention);
            // The board text carries the package's path and its board number, 9.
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
            // Unexpected counts modals for which the script had no step; zero means no result
            // message turned up.
            EXPECT_EQ(script.Unexpected(), 0);
            EXPECT_FALSE(Child("PanelProgress")->isVisible());
            EXPECT_EQ(sim->FlashImage(), before);
        }
        Close();
        // Resetting the simulator lets the next case start one with its own configuration.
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
    // This snapshot lets the final check show that a declined write leaves the flash untouched.
    const std::vector<std::uint8_t> before = sim->FlashImage();

    bool noIsDefault = false;
    ModalScript script({ChooseFile(path, true),  // the first Enter: the file dialog takes the path
                        [&](QWidget* w) {
                            // The second Enter lands on the board question.
                            noIsDefault = testsupport::Find<QPushButton>(w, "sBitBtnCancel")->isDefault();
                            // Return goes to the focused child if there is one, otherwise to the
                            // dialog itself.
                            QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, Qt::Key_Return);
                        }});
    ClickButton("ButtonUpdatePO");
    RunOut(script);
    ASSERT_EQ(script.Seen().size(), 2u);
    EXPECT_EQ(script.Seen()[1].kind, QStringLiteral("shell::ConfirmDialog"));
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
    // Add parses the fault rule and reports a parse failure through error; "fail-block:2" makes
    // the simulated flash refuse the second block.
    ASSERT_TRUE(config.faults.Add("fail-block:2", error)) << error;
    StartSim(config);
    SampleFirmware firmware;
    firmware.version = 0x0105;
    const std::string path = WritePackage(firmware);
    Open("HexFileName=" + path + "\r\n");
    ASSERT_TRUE(UntilConnected());
    const auto accept = [](QWidget* w) { static_cast<QDialog*>(w)->accept(); };  // the preset file
    // Both passes reuse the same window and package, and the second pass expects success, so the
    // refusal must hit only the first write.
    for (const bool fails : {true, false}) {
        ModalScript script({accept, CloseMessage()});
        ClickButton("ButtonUpdatePO");
        RunOut(script);
        ASSERT_EQ(script.Seen().size(), 2u);
        // Traced from the message: 4096 bytes in 32 blocks gives 128 bytes per block. Only block 1
        // is written, so 128 bytes are written, and block 2 starts at 0x08001080 (decimal
        // 134221952), 0x80 past 0x08001000.
        EXPECT_EQ(script.Seen()[1].text,
                  fails ? QStringLiteral("Не удалось обновить ПО ...\nОшибка записи блока 2 из 32, адрес 0x08001080 "
                                         "(134221952): загрузчик отказал в записи блока.\nЗаписано 128 байт из 4096. "
                                         "ПО в устройстве записано не полностью: повторите обновление.")
                        : kUpdated);
        EXPECT_EQ(script.Seen()[1].title, fails ? kError : kAttention);
        // The error flag tells whether the box was shown as an error box rather than an
        // information box.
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
    // The flash is captured before any bad file is tried, for the comparison after all cases.
    const std::vector<std::uint8_t> flash = sim->FlashImage();

    const std::vector<std::uint8_t> image = testsupport::SampleImage();
    // Each PackageFields value spoils one part of an otherwise valid package built from the same
    // image: the signature in one, and a length of 1023 in the other.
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
    // Every expected message is the "before" text, the path in double quotes, then the "after"
    // text. For large.fenk the limit is 27648 bytes, so an image of 28000 bytes is 352 bytes too
    // big.
    const Case cases[] = {
        {"other.fenk", testsupport::PackageBytes(image, notFenk), "Файл ", " не является обновлением Marrowick ..."},
        {"short.FENK", testsupport::PackageBytes(image, tooShort), "Ошибочные данные в файле ", ""},
        {"little.hex", testsupport::FirmwareHex(little), "Мало данных в файле: ", ""},
        // The loader's reason, and the size against the limit.
        {"far.hex", testsupport::HexText(std::vector<std::uint8_t>(16, 1), protocol::FlashAddress + 0x9000),
         "Не удалось прочитать из файла ",
         "\nАдрес 0x08009000 в строке 2 за пределами области 32 КБ (0x08000000-0x08007FFF)"},
        {"large.fenk", testsupport::PackageBytes(testsupport::SampleImage({.length = 28000})),
         "Не удалось обновить ПО ...\nОбраз ПО занимает 28000 байт, а в контроллер помещается не более 27648 байт "
         "(файл ",
         ")."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Each file is written into the temporary folder under its case's name, including the
        // upper-case extension, and chosen from there.
        dir.write(c.file, c.bytes);
        // Display is captured before the attempt so the window can be shown to be unchanged after
        // the error.
        const QStringList shown = Display();
        ModalScript script({ChooseFile(dir.file(c.file)), CloseMessage()});
        ClickButton("ButtonUpdatePO");
        RunOut(script);
        ASSERT_EQ(script.Seen().size(), 2u);
        EXPECT_EQ(script.Seen()[1].kind, QStringLiteral("shell::MessageDialog"));
        EXPECT_EQ(script.Seen()[1].title, kError);
        EXPECT_EQ(script.Seen()[1].text, QString::fromUtf8(c.before) + '"' + QString::fromStdString(dir.file(c.file)) +
                                             '"' + QString::fromUtf8(c.after));
        EXPECT_EQ(Display(), shown);
        // The choice is remembered all the same, for the next attempt.
        EXPECT_EQ(settings::ReadHexFileName(), dir.file(c.file));
    }
    // After all cases, a pause lets any stray write reach the simulator before the flash is
    // compared.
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
    // The second attempt is made through the window's own click handler, called directly from
    // inside the progress signal.
    QObject::connect(Child<QProgressBar>("ProgressBar"), &QProgressBar::valueChanged, [&](int v) {
        // Zero is skipped so that the second attempt comes after writing has really begun, and
        // tried makes it happen only once.
        if (tried || v == 0) return;
        tried = true;
        window->ButtonUpdatePOClick();
    });
    // The modals arrive in order: the first dialog, the nested dialog, the refusal of the second
    // attempt, and the first update's own result, which must come last.
    ModalScript script({ChooseFile(path), ChooseFile(path), CloseMessage(), CloseMessage()});
    ClickButton("ButtonUpdatePO");
    RunOut(script);
    const std::vector<testsupport::SeenModal>& seen = script.Seen();
    ASSERT_EQ(seen.size(), 4u);
    // The refusal names the file the second attempt asked for.
    EXPECT_EQ(seen[2].title, kError);
    EXPECT_EQ(seen[2].text,
              QStringLiteral("Не удалось запустить обновление из Файла \"%1\"").arg(QString::fromStdString(path)));
    EXPECT_EQ(seen[3].title, kAttention);
    EXPECT_EQ(seen[3].text, kUpdated);
    // The first update still completes and writes its whole image.
    EXPECT_TRUE(Holds(testsupport::SampleImage(firmware)));
}

}  // namespace
