// The dialogs and the debug window as real X11 windows under a window
// manager: each reopens exactly where and as large as it was closed, round
// after round, as the settings and the X server both tell; a question with a
// long path shows its whole text.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <functional>
#include <memory>

#include "transport/link_settings.h"
#include "settings/program_settings.h"
#include "shell/about_dialog.h"
#include "shell/debug_log_window.h"
#include "shell/input_text_dialog.h"
#include "shell/message_dialog.h"
#include "shell/confirm_dialog.h"
#include "shell/connection_dialog.h"
#include "shell/wrap_label.h"
#include "support/shell_fixture.h"
#include "support/x11_app.h"

namespace {

using testsupport::ServerFrame;
using testsupport::ServerGeometry;
using testsupport::X11;

const auto& g_session = X11();  // started before the first test

class DialogBoundsX11 : public testsupport::ShellTest {
protected:
    void SetUp() override {
        // The X session is checked first, so a display that failed to start stops the test before
        // the base fixture sets anything up.
        ASSERT_TRUE(X11().Error().empty()) << X11().Error();
        ShellTest::SetUp();
        // The checks below read windows back from the X server by winId, which only holds for
        // windows of the xcb platform plugin.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        owner_ = std::make_unique<QWidget>();
        owner_->setGeometry(100, 100, 900, 700);
        owner_->show();
        // If the first show is not exposed within 5 s, the owner is hidden and shown once; the
        // assert below then rests on the second wait alone.
        if (!QTest::qWaitForWindowExposed(owner_.get(), 5000)) {  // once more, should the first map get lost
            owner_->hide();
            owner_->show();
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(owner_.get(), 5000));
    }
    void TearDown() override {
        // The owner goes before the base fixture's teardown runs.
        owner_.reset();
        ShellTest::TearDown();
    }

    // Reads the four bounds a form keeps under its section; a missing key gives -1, so a form that
    // saved nothing yields a rect with negative size that no server geometry can equal.
    QRect Stored(const char* section) {
        return QRect(settings::IniFile->ReadInteger(section, "Left", -1), settings::IniFile->ReadInteger(section, "Top", -1),
                     settings::IniFile->ReadInteger(section, "Width", -1), settings::IniFile->ReadInteger(section, "Height", -1));
    }

    std::unique_ptr<QWidget> owner_;
};

// Shown until the window manager has framed it.
bool ShownAndFramed(QWidget* w) {
    w->show();
    if (!QTest::qWaitForWindowExposed(w, 5000)) return false;
    // ServerFrame has a value only once the window manager has reported the frame; either 5 s wait
    // timing out returns false.
    return QTest::qWaitFor([&] { return ServerFrame(w->winId()).has_value(); }, 5000);
}

TEST_F(DialogBoundsX11, EveryKindReopensWhereAndAsLargeAsItWasClosed) {
    // Captured by reference in the connection dialog's maker below, so it must outlive the loop
    // over kinds.
    const transport::LinkSettings port;
    struct Kind {
        const char* section;
        std::function<std::unique_ptr<shell::SkinnedWindow>(QWidget*)> make;
    };
    const Kind kinds[] = {
        {settings::form_names::kMessage,
         [](QWidget* o) {
             auto f = std::make_unique<shell::MessageDialog>(o);
             f->SetText(QStringLiteral("Не удалось открыть порт COM40"));
             return f;
         }},
        {settings::form_names::kOkDialog,
         [](QWidget* o) {
             auto f = std::make_unique<shell::ConfirmDialog>(o);
             f->SetQuestion(QStringLiteral("Продолжить?"));
             return f;
         }},
        {settings::form_names::kInpText, [](QWidget* o) { return std::make_unique<shell::InputTextDialog>(o); }},
        {settings::form_names::kSetup,
         [&](QWidget* o) { return std::make_unique<shell::ConnectionDialog>(o, port, settings::Program::Dunmeral, nullptr); }},
        {settings::form_names::kDebug,
         [](QWidget* o) {
             auto f = std::make_unique<shell::DebugLogWindow>(o);
             // Without this, finished would also schedule a deleteLater on an object the
             // unique_ptr deletes.
             QObject::disconnect(f.get(), &QDialog::finished, f.get(), &QObject::deleteLater);  // the test owns it
             return f;
         }},
        {"FormAbout", [](QWidget* o) { return std::make_unique<shell::AboutDialog>(o, settings::Program::Brenvolt); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.section);
        // Where the user left it last time (the About box keeps its own size).
        const QRect seed(213, 187, 611, 433);
        // Seeded before round 0, so the first form opens from these bounds and every later round
        // from what the previous close stored.
        settings::IniFile->WriteInteger(kind.section, "Left", seed.x());
        settings::IniFile->WriteInteger(kind.section, "Top", seed.y());
        settings::IniFile->WriteInteger(kind.section, "Width", seed.width());
        settings::IniFile->WriteInteger(kind.section, "Height", seed.height());
        QRect expected;
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(round);
            // A fresh form each round, destroyed at the end of the iteration.
            std::unique_ptr<shell::SkinnedWindow> form = kind.make(owner_.get());
            // Odd rounds close before the window manager has said anything
            // of its frame; even ones once it has.
            if (round % 2 == 0) {
                ASSERT_TRUE(ShownAndFramed(form.get()));
                const auto server = ServerGeometry(form->winId());
                ASSERT_TRUE(server.has_value());
                if (round == 0) expected = *server;
                EXPECT_EQ(*server, expected) << "where the X server has it";
                EXPECT_EQ(form->geometry(), expected);
                const auto frame = ServerFrame(form->winId());
                ASSERT_TRUE(frame.has_value());
                // The client's top must not lie above the frame's top.
                EXPECT_GE(expected.top() - frame->top(), 0) << "the title bar is on the screen";
            } else {
                form->show();
            }
            form->done(QDialog::Rejected);
            // In odd rounds expected still holds the last framed geometry, so closing before the
            // frame is known must store the same bounds as closing after.
            EXPECT_EQ(Stored(kind.section), expected) << "what the settings keep";
        }
        EXPECT_EQ(expected.topLeft(), seed.topLeft());
        if (std::string(kind.section) != "FormAbout") {
            EXPECT_EQ(expected.size(), seed.size());
        }
    }
}

// xdotool moves the framed message box to 333,222; the five reopenings that follow must each
// appear there and store it again on close.
TEST_F(DialogBoundsX11, AWindowMovedByTheUserReopensWhereItWasLeft) {
    // The message box, as the user drags it: the window manager moves the frame.
    auto form = std::make_unique<shell::MessageDialog>(owner_.get());
    ASSERT_TRUE(ShownAndFramed(form.get()));
    const auto before = ServerGeometry(form->winId());
    ASSERT_TRUE(before.has_value());
    ASSERT_TRUE(testsupport::RunTool({"xdotool", "windowmove", std::to_string(form->winId()), "333", "222"},
                                     X11().Session().Env()));
    QRect moved;
    // Waits both for the server to report a new place and for the widget's own geometry to match
    // it, so the close below happens only after Qt has seen the move.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto now = ServerGeometry(form->winId());
            if (!now || *now == *before) return false;
            moved = *now;
            return form->geometry() == moved;
        },
        5000));
    form->done(QDialog::Rejected);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        shell::MessageDialog again(owner_.get());
        ASSERT_TRUE(ShownAndFramed(&again));
        EXPECT_EQ(ServerGeometry(again.winId()), moved);
        again.done(QDialog::Rejected);
        EXPECT_EQ(Stored(settings::form_names::kMessage), moved);
    }
}

TEST_F(DialogBoundsX11, AQuestionWithALongPathShowsItsWholeTextAtTheStoredSize) {
    // Each appended chunk is 26 characters: 15 + 26·8 = 223 is the first length past 200, then
    // left(196) plus ".hex" gives exactly 200.
    QString path = QStringLiteral("/home/operator/");
    while (path.size() < 200) path += QStringLiteral("firmware_brenvolt_board17_");
    path = path.left(196) + QStringLiteral(".hex");
    path.replace(QLatin1Char('_'), QLatin1Char('X'));  // 200 characters without a space or a place to break
    ASSERT_EQ(path.size(), 200);
    const QString question = QStringLiteral("Файл \"") + path +
                             QStringLiteral("\" предназначен для платы 17, а контроллер сообщает плату 7. "
                                            "После записи устройство может оказаться неработоспособно !\n\n"
                                            "Хотите продолжить?");
    // A size stored by an earlier run, far too small for this text.
    settings::IniFile->WriteInteger(settings::form_names::kOkDialog, "Left", 150);
    settings::IniFile->WriteInteger(settings::form_names::kOkDialog, "Top", 120);
    settings::IniFile->WriteInteger(settings::form_names::kOkDialog, "Width", 475);
    settings::IniFile->WriteInteger(settings::form_names::kOkDialog, "Height", 198);
    QRect first;
    for (int round = 0; round < 3; ++round) {
        shell::ConfirmDialog form(owner_.get());
        form.SetQuestion(question);
        ASSERT_TRUE(ShownAndFramed(&form));
        auto* label = form.findChild<shell::WrapLabel*>(QStringLiteral("sPanel1"));
        ASSERT_NE(label, nullptr);
        // heightForWidth at the current width is the height the wrapped text needs; a label at
        // least that tall shows every line.
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << "the whole text is visible";
        const auto server = ServerGeometry(form.winId());
        ASSERT_TRUE(server.has_value());
        // The server height must exceed the label's needed height by at least 48 pixels.
        EXPECT_GE(server->height(), label->heightForWidth(label->width()) + 48);
        if (round == 0) first = *server;
        // Round 0 records the grown size; rounds 1 and 2 reopen from the stored bounds, so an
        // equal size shows the growth was saved rather than repeated.
        EXPECT_EQ(*server, first) << "grown once, then kept";
        const QImage shot = form.grab().toImage();
        EXPECT_FALSE(shot.isNull());
        form.done(QDialog::Rejected);
    }
    // Stored height was 198, so a larger first height shows the dialog grew past the stored size.
    EXPECT_GT(first.height(), 198);
}

}  // namespace
