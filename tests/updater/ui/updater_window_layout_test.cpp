// The updater window itself, offscreen: long status texts and fonts, the
// caption, menus and their keys, the progress panel on resize, and the
// orderly stop at close.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QTest>

#include <string>
#include <vector>

#include "settings/program_settings.h"
#include "shell/elide_label.h"
#include "shell/skinned_window.h"
#include "support/firmware_image.h"
#include "updater_window_support.h"

namespace {

using testsupport::ChooseFile;
using testsupport::CloseMessage;
using testsupport::kUpdated;
using testsupport::ModalScript;
using testsupport::SampleFirmware;
using UpdaterWindow = testsupport::UpdaterWindowTest;

// ---- layout, menus, close ----

// A long status is broken between words over the panel's two lines, never
// cut inside a word, and never widens the window.
TEST_F(UpdaterWindow, ALongStatusIsBrokenBetweenWordsAndKeepsTheWindowsWidth) {
    WriteSettings("Type=0\r\n");
    OpenWithSettings();
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kNotUsed));
    const int width = window->width();
    const int minimum = window->minimumSizeHint().width();
    window->ShowStatusNote(transport::LinkStatus::kOpenError, "COM33 (/dev/ttyUSB0): устройство занято другой программой, следующая попытка "
                                          "через 5 с; закройте программу, которая держит порт, или выберите другой");
    QTest::qWait(100);
    auto* state = Child<shell::ElideLabel>("LabelState");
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
        ASSERT_TRUE(UntilStatus(transport::LinkStatus::kNotUsed));
        for (const char* name : {"StatusPanel1", "StatusPanel2", "StatusPanel3"}) {
            const QFont font = Child(name)->font();
            EXPECT_EQ(font.families(), shell::FormFont(13).families()) << name;
            EXPECT_EQ(font.pixelSize(), 13) << name;
        }
        Close();
    }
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
    EXPECT_EQ(about.Seen().at(0).kind, QStringLiteral("shell::AboutDialog"));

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
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kNotUsed));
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
