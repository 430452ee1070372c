// The message, confirmation and input dialogs, the debug window, the About
// box and Qt's own texts: how each is closed, what it returns, where it
// reopens.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>

#include "transport/link_settings.h"
#include "settings/settings_notes.h"
#include "shell/about_dialog.h"
#include "shell/debug_log_window.h"
#include "shell/input_text_dialog.h"
#include "shell/message_dialog.h"
#include "shell/confirm_dialog.h"
#include "shell/connection_dialog.h"
#include "shell/pictures.h"
#include "shell/qt_translation.h"
#include "support/modal_driver.h"
#include "support/shell_fixture.h"

namespace {

using testsupport::ModalDriver;

// Adds nothing to ShellTest. The tests use its settings file through settings::IniFile.
class DialogsTest : public testsupport::ShellTest {};

// The type defaults to QWidget. A missing control records a failure that names it.
template <class W = QWidget>
W* Child(QWidget* form, const char* name) {
    W* w = form->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Places a window by its client area, as the settings keep it.
void PlaceClient(shell::SkinnedWindow& form, const QRect& r) {
    // Each value goes through Bounds(). The reopen test later compares geometry(), which is the
    // client rectangle, against these same four numbers.
    form.Bounds().SetLeft(r.x());
    form.Bounds().SetTop(r.y());
    form.Bounds().SetWidth(r.width());
    form.Bounds().SetHeight(r.height());
}

// ---- message window ----

TEST_F(DialogsTest, MessageTimerClosesOnlyOnAnExactMultipleOf100) {
    // Each timer tick takes 100 from remainingMs, and the window closes only when the value
    // reaches exactly 0. Starting from 3000, 29 ticks leave 100 and the 30th closes it. Starting
    // from 250, the values go 150, 50, and then the counter wraps past 0 without ever hitting it.
    struct Case {
        std::uint32_t remainingMs;
        int ticks;         // timer ticks driven
        bool closedAfter;  // expected state after them
    };
    const Case cases[] = {
        {3000, 29, false}, {3000, 30, true}, {100, 1, true},
        {250, 1000, false},        // 250, 150, 50, then wraps past 0
        {0xFFFFFFFFu, 1000, false}, // -1: closed only by the user
        {0, 1000, false},           // no limit
    };
    for (const Case& c : cases) {
        shell::MessageDialog form(nullptr);
        form.remainingMs = c.remainingMs;
        form.show();
        // The loop stops as soon as the window is hidden, so no tick runs on a closed form. The
        // result is read from isVisible, which is why the form was shown first.
        for (int i = 0; i < c.ticks && form.isVisible(); ++i) form.Timer1Timer();
        EXPECT_EQ(!form.isVisible(), c.closedAfter) << c.remainingMs << " after " << c.ticks << " ticks";
    }
}

// The driver never closes the box, so ShowInfoBox returns only if the box's own 300 ms limit
// closes it. The elapsed time is checked against 250.
TEST_F(DialogsTest, InfoBoxWithATimeLimitClosesByItsOwnTimer) {
    ModalDriver driver([](QWidget*) {});  // only guards against a hang
    QElapsedTimer clock;
    clock.start();
    shell::ShowInfoBox(nullptr, QStringLiteral("Готово"), QStringLiteral("Внимание"), 300);
    EXPECT_FALSE(driver.gaveUp()) << "the box did not close itself";
    EXPECT_GE(clock.elapsed(), 250);
}

TEST_F(DialogsTest, MessageWindowShowsTextCaptionAndStyle) {
    QWidget owner;
    // The error box has an owner and the info box does not, which decides whether it gets its own
    // taskbar button. The info box's limit of 0xFFFFFFFF means the box waits for the click.
    for (bool error : {false, true}) {
        QString title, text, button;
        bool ownButton = false;
        // The callback reads the title, text, button and taskbar state while the modal box is
        // open, then clicks the button to close it.
        ModalDriver driver([&](QWidget* w) {
            auto* form = static_cast<shell::MessageDialog*>(w);
            title = w->windowTitle();
            text = Child<QLabel>(w, "Panel1")->text();
            button = Child<QPushButton>(w, "sBitBtn")->text();
            ownButton = form->HasOwnTaskbarButton();
            EXPECT_FALSE(Child<QPushButton>(w, "sBitBtn")->icon().isNull());
            QTest::mouseClick(Child<QPushButton>(w, "sBitBtn"), Qt::LeftButton);
        });
        if (error) {
            shell::ShowErrorBox(&owner, QStringLiteral("Неудалось записать в MODBUS регистр ..."), QStringLiteral("Ошибка"));
        } else {
            shell::ShowInfoBox(nullptr, QStringLiteral("Обновление завершено"), QStringLiteral("Внимание"), 0xFFFFFFFFu);
        }
        EXPECT_TRUE(driver.acted());
        EXPECT_FALSE(driver.gaveUp());
        EXPECT_EQ(title, error ? QStringLiteral("Ошибка") : QStringLiteral("Внимание"));
        EXPECT_EQ(text, error ? QStringLiteral("Неудалось записать в MODBUS регистр ...")
                              : QStringLiteral("Обновление завершено"));
        // "ОK" with a Cyrillic О and a Latin K.
        EXPECT_EQ(button, error ? QStringLiteral("  Закрыть") : QString::fromUtf8("  \xD0\x9EK"));
        EXPECT_EQ(ownButton, !error) << "only a window without owner has its own taskbar button";
    }
}

TEST_F(DialogsTest, EscAndEnterCloseTheMessageWindow) {
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        shell::MessageDialog form(nullptr);
        form.show();
        // Key preview: the form sees the key whichever control has the focus.
        QTest::keyClick(Child(&form, "sBitBtn"), key);
        EXPECT_FALSE(form.isVisible()) << key;
    }
}

// ---- confirmation dialog ----

TEST_F(DialogsTest, AskYesNoIsTrueOnlyForYes) {
    // Enter as a user presses it: to the control with the focus.
    const auto enter = [](QWidget* w) { QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, Qt::Key_Return); };
    // Only a click on Да or Enter with a Yes default returns true. With a No default, Enter
    // returns false however it arrives, while a click on Да still returns true.
    struct Case {
        const char* what;
        shell::DefaultAnswer defaultAnswer;
        std::function<void(QWidget*)> act;
        bool result;
    };
    const Case cases[] = {
        {"Да", shell::DefaultAnswer::Yes,
         [](QWidget* w) { QTest::mouseClick(Child<QPushButton>(w, "sBitBtnOk"), Qt::LeftButton); }, true},
        {"Нет", shell::DefaultAnswer::Yes,
         [](QWidget* w) { QTest::mouseClick(Child<QPushButton>(w, "sBitBtnCancel"), Qt::LeftButton); }, false},
        {"Enter", shell::DefaultAnswer::Yes, enter, true},
        {"Enter on the dialog", shell::DefaultAnswer::Yes, [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }, true},
        {"Esc", shell::DefaultAnswer::Yes, [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }, false},
        {"close box", shell::DefaultAnswer::Yes, [](QWidget* w) { w->close(); }, false},
        // A question that starts a write: Enter, however it arrives, is "Нет".
        {"Enter, default Нет", shell::DefaultAnswer::No, enter, false},
        {"Enter on the dialog, default Нет", shell::DefaultAnswer::No,
         [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }, false},
        {"Esc, default Нет", shell::DefaultAnswer::No, [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }, false},
        {"close box, default Нет", shell::DefaultAnswer::No, [](QWidget* w) { w->close(); }, false},
        {"Да, default Нет", shell::DefaultAnswer::No,
         [](QWidget* w) { QTest::mouseClick(Child<QPushButton>(w, "sBitBtnOk"), Qt::LeftButton); }, true},
    };
    for (const Case& c : cases) {
        QString question;
        // A new driver is created for each case. It reads the question label before acting, and
        // the question must come back as passed, leading space included.
        ModalDriver driver([&](QWidget* w) {
            question = Child<QLabel>(w, "sPanel1")->text();
            c.act(w);
        });
        const bool result =
            shell::AskYesNo(nullptr, QStringLiteral(" Хотите продолжить?"), QStringLiteral("Внимание"), c.defaultAnswer);
        EXPECT_FALSE(driver.gaveUp()) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(question, QStringLiteral(" Хотите продолжить?"));
    }
}

TEST_F(DialogsTest, YesAndNoShareTheBottomEdge) {
    shell::ConfirmDialog form(nullptr);
    form.resize(475, 198);
    form.show();
    // With a width of 475, OK gets 475 / 2 = 237 and Cancel gets the remaining 238, so together
    // they span the whole width.
    EXPECT_EQ(Child(&form, "sBitBtnOk")->width(), form.width() / 2);
    EXPECT_EQ(Child(&form, "sBitBtnOk")->width() + Child(&form, "sBitBtnCancel")->width(), form.width());
    form.reject();
}

// ---- text input dialog ----

TEST_F(DialogsTest, InputTextReturnsTheTextOnlyOnOk) {
    // The text argument works both ways. It comes in as "7" and prefills the field. Only OK or
    // Enter returns true and replaces it with what was typed, even when that is empty; Esc or the
    // close box returns false and leaves "7".
    struct Case {
        const char* what;
        std::function<void(QWidget*)> act;
        bool result;
        const char* text;  // afterwards
    };
    // Sets the field's text directly, then runs the action that closes the dialog.
    const auto typeThen = [](const char* typed, std::function<void(QWidget*)> then) {
        return [typed, then](QWidget* w) {
            auto* edit = Child<QLineEdit>(w, "Edit1");
            edit->setText(QString::fromUtf8(typed));
            then(w);
        };
    };
    const Case cases[] = {
        {"OK", typeThen("300", [](QWidget* w) { QTest::mouseClick(Child<QPushButton>(w, "sBitBtn"), Qt::LeftButton); }),
         true, "300"},
        {"Enter in the field", typeThen("12", [](QWidget* w) { QTest::keyClick(Child(w, "Edit1"), Qt::Key_Return); }),
         true, "12"},
        {"OK on an empty field", typeThen("", [](QWidget* w) { QTest::keyClick(Child(w, "Edit1"), Qt::Key_Enter); }),
         true, ""},
        {"Esc after editing", typeThen("99", [](QWidget* w) { QTest::keyClick(Child(w, "Edit1"), Qt::Key_Escape); }),
         false, "7"},
        {"close box", typeThen("99", [](QWidget* w) { w->close(); }), false, "7"},
    };
    for (const Case& c : cases) {
        QString prompt;
        ModalDriver driver([&](QWidget* w) {
            prompt = Child<QLabel>(w, "Label1")->text();
            EXPECT_EQ(Child<QLineEdit>(w, "Edit1")->text(), QStringLiteral("7"));
            c.act(w);
        });
        QString text = QStringLiteral("7");
        const bool result = shell::InputText(nullptr, QStringLiteral("Перезапуск Marrowick..."),
                                      QStringLiteral("Введите MODBUS адрес устройства 0...247"), text);
        EXPECT_FALSE(driver.gaveUp()) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.what;
        EXPECT_EQ(prompt, QStringLiteral("Введите MODBUS адрес устройства 0...247"));
    }
}

TEST_F(DialogsTest, InputTextMasksWithThePasswordCharacter) {
    shell::InputTextDialog form(nullptr);
    auto* edit = Child<QLineEdit>(&form, "Edit1");
    // Any non-null character switches the field to Password echo, and a null QChar switches it
    // back to Normal.
    form.SetPasswordChar(QLatin1Char('#'));
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    form.SetPasswordChar(QChar());
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
}

// ---- bounds ----

TEST_F(DialogsTest, EachDialogReopensAtItsStoredBounds) {
    // Each dialog's object name is also its settings section. Closing with reject writes the
    // bounds there, and a new instance of the same dialog must reopen at exactly those bounds.
    struct Case {
        const char* section;
        std::function<std::unique_ptr<shell::SkinnedWindow>()> make;
    };
    const transport::LinkSettings port;
    const Case cases[] = {
        {"FormSetup", [&] { return std::make_unique<shell::ConnectionDialog>(nullptr, port, settings::Program::Dunmeral, nullptr); }},
        {"FormDebug", [] { return std::make_unique<shell::DebugLogWindow>(nullptr); }},
        {"FormMessage", [] { return std::make_unique<shell::MessageDialog>(nullptr); }},
        {"FormOkDialog", [] { return std::make_unique<shell::ConfirmDialog>(nullptr); }},
        {"FormInpText", [] { return std::make_unique<shell::InputTextDialog>(nullptr); }},
    };
    for (const Case& c : cases) {
        const QRect stored(37, 41, 511, 377);
        {
            std::unique_ptr<shell::SkinnedWindow> form = c.make();
            EXPECT_EQ(form->objectName(), QString::fromLatin1(c.section));
            form->show();
            PlaceClient(*form, stored);
            // Leaving this scope destroys the form, so the reads below see only what was written
            // when it closed.
            form->reject();  // a close: the bounds go into the settings
        }
        // The default of −1 is a value no window bound here can have, so it would reveal a missing
        // key.
        EXPECT_EQ(settings::IniFile->ReadInteger(c.section, "Left", -1), 37) << c.section;
        EXPECT_EQ(settings::IniFile->ReadInteger(c.section, "Width", -1), 511) << c.section;
        std::unique_ptr<shell::SkinnedWindow> again = c.make();
        again->show();
        EXPECT_EQ(again->geometry(), stored) << c.section;
        again->reject();
    }
}

TEST_F(DialogsTest, StoredBoundsOffTheDesktopComeBackToIt) {
    // A Left of 5000 places the window past the edge, so its frame must come back to x 0. Top 60
    // is kept. A Height of −20 is raised to at least the minimum height.
    settings::IniFile->WriteInteger("FormMessage", "Left", 5000);
    settings::IniFile->WriteInteger("FormMessage", "Top", 60);
    settings::IniFile->WriteInteger("FormMessage", "Width", 400);
    settings::IniFile->WriteInteger("FormMessage", "Height", -20);  // a hand-edited file
    shell::MessageDialog form(nullptr);
    form.show();
    EXPECT_EQ(form.frameGeometry().left(), 0) << "the frame, title bar and all, back on the desktop";
    EXPECT_EQ(form.geometry().top(), 60);
    EXPECT_GE(form.height(), form.minimumHeight());
    form.reject();
}

// ---- debug window ----

TEST_F(DialogsTest, DebugWindowListsLinesUntilClearedOrClosed) {
    // No window exists yet, so this line is dropped; the window opened next starts with 0 lines.
    shell::AddDebugLine(QStringLiteral("before the window"));  // goes nowhere
    shell::DebugLogWindow* window = shell::OpenDebugWindow(nullptr);
    ASSERT_NE(window, nullptr);
    // DebugWindow points at the open window. Closing the window clears it, and opening again while
    // it is open returns the same window with its lines.
    EXPECT_EQ(shell::DebugWindow, window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Окно отладки"));
    EXPECT_EQ(window->LineCount(), 0) << "the list starts empty";

    shell::AddDebugLine(QStringLiteral("Ошибка открытия порта COM3"));
    shell::AddDebugLine(QStringLiteral("  as posted  "));
    ASSERT_EQ(window->LineCount(), 2);
    EXPECT_EQ(window->Line(1), QStringLiteral("  as posted  ")) << "no stamp, no trimming";
    EXPECT_EQ(shell::OpenDebugWindow(nullptr), window) << "opening again keeps the window and its lines";
    EXPECT_EQ(window->LineCount(), 2);

    auto* clear = window->findChild<QAction*>(QStringLiteral("mClear"));
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->text(), QStringLiteral("Очистить"));
    clear->trigger();
    EXPECT_EQ(window->LineCount(), 0);
    shell::AddDebugLine(QStringLiteral("after clearing"));
    EXPECT_EQ(window->Line(0), QStringLiteral("after clearing")) << "new lines start from the top";

    // Esc leaves the debug window open, unlike the dialogs above.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible()) << "Esc does not close a plain window";

    PlaceClient(*window, QRect(20, 30, 600, 250));
    QPointer<shell::DebugLogWindow> gone(window);
    // The window is closed after it has been placed. Its deletion may be deferred, so the test
    // waits up to 5 s for the guarded pointer to clear; the next window then opens empty at the
    // bounds saved on close.
    window->close();
    EXPECT_EQ(shell::DebugWindow, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000)) << "a closed debug window is destroyed";

    shell::DebugLogWindow* again = shell::OpenDebugWindow(nullptr);
    EXPECT_EQ(again->LineCount(), 0);
    EXPECT_EQ(again->geometry(), QRect(20, 30, 600, 250));
    again->close();
}

// What was found about the settings files before the window existed (a file
// refused, converted, a shared folder left) is the first thing it shows.
TEST_F(DialogsTest, DebugWindowStartsWithTheSettingsNotes) {
    // Notes are cleared before and after the test, so notes left by other tests do not add lines
    // and this test's note does not appear in later windows.
    settings::ClearSettingsNotes();
    settings::AddSettingsNote("Файл настроек /x/Brenvolt.ini больше 1 МБ: не прочитан и не будет перезаписан");
    shell::DebugLogWindow* window = shell::OpenDebugWindow(nullptr);
    ASSERT_EQ(window->LineCount(), 1);
    EXPECT_EQ(window->Line(0),
              QStringLiteral("Файл настроек /x/Brenvolt.ini больше 1 МБ: не прочитан и не будет перезаписан"));
    QPointer<shell::DebugLogWindow> gone(window);
    window->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000));
    settings::ClearSettingsNotes();
}

// Ctrl and Shift must both be held with D. An extra Alt is still accepted, while a missing
// modifier or a different letter is refused.
TEST_F(DialogsTest, OnlyCtrlShiftDOpensTheDebugWindow) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool opens;
    };
    const Case cases[] = {
        {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, true},
        {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, true},
        {Qt::Key_D, Qt::ControlModifier, false},
        {Qt::Key_D, Qt::ShiftModifier, false},
        {Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier, false},
    };
    for (const Case& c : cases) {
        const QKeyEvent key(QEvent::KeyPress, c.key, c.mods);
        EXPECT_EQ(shell::IsDebugWindowKey(&key), c.opens) << c.key << " " << c.mods;
    }
}

// ---- About box ----

TEST_F(DialogsTest, VersionLine) {
    struct Case {
        const char* version;
        const char* line;
    };
    const Case cases[] = {
        {"1.0.0.0", "Версия ПО: 1.0.0.0"},   {"2.10.0.305", "Версия ПО: 2.10.0.305"},
        {"02.1.0.007", "Версия ПО: 2.1.0.7"}, {"", "Версия ПО:"},
        {"1.0.0", "Версия ПО:"},             {"1.0.0.65536", "Версия ПО:"},
        {"1.-1.0.0", "Версия ПО:"},          {"1.0.0.0 ", "Версия ПО:"},
    };
    for (const Case& c : cases) EXPECT_EQ(shell::VersionLine(c.version), QString::fromUtf8(c.line)) << c.version;
}

TEST_F(DialogsTest, AboutTitleStaysOnOneLineAndTheLogoIsWhole) {
    shell::AboutDialog about(nullptr, settings::Program::Brenvolt);
    about.show();
    auto* title = Child<QLabel>(&about, "LabelTitle");
    const QFontMetrics metrics(title->font());
    // Being shorter than two line spacings means the title is laid out on a single line, and its
    // contents are at least as wide as the text's advance.
    EXPECT_LT(title->height(), 2 * metrics.lineSpacing()) << "one line";
    EXPECT_GE(title->contentsRect().width(), metrics.horizontalAdvance(title->text())) << "not cut";
    // The logo's lettering ends before the picture's right edge.
    const QImage logo = shell::LogoPicture(settings::Program::Brenvolt).toImage();
    int inked = 0;
    // Every pixel in the logo's last three columns must be fully transparent.
    for (int x = logo.width() - 3; x < logo.width(); ++x)
        for (int y = 0; y < logo.height(); ++y) inked += qAlpha(logo.pixel(x, y)) > 0;
    EXPECT_EQ(inked, 0) << "the last letter reaches the edge";
    about.reject();
}

// Both programs show BRENVOLT_VERSION. Each way of closing is then driven on the modal ShowAbout,
// which must return without the driver giving up.
TEST_F(DialogsTest, AboutBoxShowsTheProgramsVersionAndClosesEveryWay) {
    for (settings::Program program : {settings::Program::Brenvolt, settings::Program::Dunmeral}) {
        shell::AboutDialog about(nullptr, program);
        EXPECT_EQ(about.windowTitle(), QStringLiteral("О программе"));
        EXPECT_EQ(Child<QLabel>(&about, "LabelVer")->text(), QStringLiteral("Версия ПО: ") + BRENVOLT_VERSION);
        EXPECT_EQ(Child<QPushButton>(&about, "sBitBtn1")->text(), QStringLiteral("Закрыть"));
    }
    shell::AboutDialog brenvolt(nullptr, settings::Program::Brenvolt);
    EXPECT_EQ(Child<QLabel>(&brenvolt, "LabelTitle")->text(),
              QStringLiteral("Система защиты от протечек воды \"БРЕНВОЛЬТ\"")) << "named as the window's caption names it";
    EXPECT_EQ(Child<QLabel>(&brenvolt, "LabelCustomer")->text(),
              QStringLiteral("Программа разработана для компании «БРЕНВОЛЬТ»"));

    const std::function<void(QWidget*)> ways[] = {
        [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); },
        [](QWidget* w) { QTest::mouseClick(Child<QPushButton>(w, "sBitBtn1"), Qt::LeftButton); },
        [](QWidget* w) { w->close(); },
    };
    for (const auto& way : ways) {
        ModalDriver driver(way);
        shell::ShowAbout(nullptr, settings::Program::Dunmeral);
        EXPECT_TRUE(driver.acted());
        EXPECT_FALSE(driver.gaveUp());
    }
    // Closing the About box writes its bounds, which creates the FormAbout section.
    EXPECT_TRUE(settings::IniFile->SectionExists("FormAbout")) << "the About box reopens where it was closed";
}

// ---- Qt's own texts ----

TEST_F(DialogsTest, QtSpeaksRussianOnceItsCatalogueIsInstalled) {
    // Installing the catalogue must succeed. After that, Qt's own strings for the two contexts
    // checked here translate to Russian.
    ASSERT_TRUE(shell::InstallQtTranslation(testsupport::QtApp()));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Open"), QStringLiteral("Открыть"));
}

}  // namespace
