// Skins: the internal ones and the files of the skin folder, applying one,
// switching skinning off, the skin settings, and the seven animation switches.
#include "shell/skin_manager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsEffect>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <functional>

#include "shell/skinned_window.h"
#include "shell/form_animator.h"
#include "shell/message_dialog.h"
#include "shell/confirm_dialog.h"
#include "support/folder_roots.h"
#include "support/shell_fixture.h"

namespace {


// Fixture for the skin tests; the temporary folder `dir` and the saved-settings helpers come from
// testsupport::ShellTest.
class SkinManagerTest : public testsupport::ShellTest {
protected:
    // Creates the "skins" subfolder of the temporary folder and returns its path; calling it again
    // is harmless, because create_directories does nothing for a folder that already exists.
    QString SkinFolder() {
        std::filesystem::create_directories(dir.file("skins"));
        return QString::fromStdString(dir.file("skins"));
    }
};

TEST_F(SkinManagerTest, EachProgramKnowsItsInternalSkins) {
    shell::SkinManager brenvolt(settings::Program::Brenvolt);
    EXPECT_EQ(brenvolt.InternalSkins(), QStringList{QStringLiteral("UnderWater (internal)")});
    EXPECT_EQ(brenvolt.SkinName(), QStringLiteral("UnderWater (internal)"));
    shell::SkinManager dunmeral(settings::Program::Dunmeral);
    EXPECT_EQ(dunmeral.InternalSkins(), (QStringList{QStringLiteral("AlterMetro (внутренний)"),
                                                     QStringLiteral("Ubuntu (internal)"),
                                                     QStringLiteral("Windows 10 (internal)")}));
    // Dunmeral starts on "Ubuntu (internal)", the second entry of its list, so the default skin is
    // not simply the first internal one.
    EXPECT_EQ(dunmeral.SkinName(), QStringLiteral("Ubuntu (internal)"));
    // Current() follows construction: brenvolt was made first, yet dunmeral, made after it, is the
    // one returned.
    EXPECT_EQ(shell::SkinManager::Current(), &dunmeral) << "the manager made last";
    for (const QString& name : dunmeral.InternalSkins()) {
        // Each internal sheet of this program must be a whole style sheet of more than 2000
        // characters that carries a "palette:" part.
        EXPECT_GT(dunmeral.SheetOf(name).size(), 2000) << qPrintable(name) << ": a whole theme";
        EXPECT_TRUE(dunmeral.SheetOf(name).contains(QStringLiteral("palette:"))) << qPrintable(name);
    }
    // SheetOf gives an empty sheet for a name this manager does not own, here the internal skin of
    // the other program.
    EXPECT_TRUE(dunmeral.SheetOf(QStringLiteral("UnderWater (internal)")).isEmpty()) << "the monitor's own";
}

TEST_F(SkinManagerTest, SkinFilesOfTheFolderAreListedAfterTheInternalOnes) {
    const QString folder = SkinFolder();
    // Only the two .qss files are expected to count; notes.txt has another suffix, and the .qss
    // file sharing the internal skin's name must not add a second entry.
    dir.write("skins/zeta.qss", "QWidget { color: #111; }");
    dir.write("skins/Alpha.qss", "QWidget { color: #222; }");
    dir.write("skins/notes.txt", "not a skin");
    dir.write("skins/UnderWater (internal).qss", "QWidget {}");
    shell::SkinManager skins(settings::Program::Brenvolt);
    // Until SetSkinDirectory is called the folder on disk is not looked at.
    EXPECT_EQ(skins.ListSkins(), QStringList{QStringLiteral("UnderWater (internal)")}) << "no folder yet";
    skins.SetSkinDirectory(folder);
    // File skins are listed by their base name without ".qss", after the internal ones; here Alpha
    // comes before zeta.
    EXPECT_EQ(skins.ListSkins(), (QStringList{QStringLiteral("UnderWater (internal)"), QStringLiteral("Alpha"),
                                              QStringLiteral("zeta")}));
    // Pointing at a folder that does not exist drops the file skins again, leaving the single
    // internal skin.
    skins.SetSkinDirectory(QString::fromStdString(dir.file("missing")));
    EXPECT_EQ(skins.ListSkins().size(), 1) << "a missing folder leaves fewer skins";
}

TEST_F(SkinManagerTest, ApplyingSkinsAndSwitchingThemOff) {
    const QString folder = SkinFolder();
    dir.write("skins/Plain.qss", "/* palette: window=#123456 */ QDialog { background: #123456; }");
    shell::SkinManager skins(settings::Program::Dunmeral);
    skins.SetSkinDirectory(folder);
    // Taken before any skin is applied, so the last check can compare with the style the system
    // gave.
    const QString plainStyle = QApplication::style()->name();

    ASSERT_TRUE(skins.SetSkinName(QStringLiteral("Windows 10 (internal)")));
    // Applying an internal skin puts its sheet on the whole application, and AppliedStyleSheet
    // reports that same text.
    EXPECT_EQ(skins.AppliedStyleSheet(), skins.SheetOf(QStringLiteral("Windows 10 (internal)")));
    EXPECT_EQ(qApp->styleSheet(), skins.AppliedStyleSheet());

    // A file skin is applied verbatim; its "palette:" comment also sets the application palette,
    // window=#123456 giving QColor(0x12, 0x34, 0x56).
    ASSERT_TRUE(skins.SetSkinName(QStringLiteral("Plain")));
    EXPECT_EQ(qApp->styleSheet(), QStringLiteral("/* palette: window=#123456 */ QDialog { background: #123456; }"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x12, 0x34, 0x56)) << "the skin's palette";

    // A name that cannot be loaded is kept, and the default skin is shown.
    EXPECT_FALSE(skins.SetSkinName(QStringLiteral("Gone")));
    // The failed name stays as SkinName while the look falls back to Dunmeral's default, "Ubuntu
    // (internal)".
    EXPECT_EQ(skins.SkinName(), QStringLiteral("Gone"));
    EXPECT_EQ(qApp->styleSheet(), skins.SheetOf(QStringLiteral("Ubuntu (internal)")));
    // A relative path is refused even though it would lead to Plain.qss.
    EXPECT_FALSE(skins.SetSkinName(QStringLiteral("../skins/Plain"))) << "names, not paths";

    // Switching off clears both the application's sheet and the manager's record of it.
    skins.SetActive(false);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    EXPECT_TRUE(skins.AppliedStyleSheet().isEmpty());
    skins.SetSkinName(QStringLiteral("Plain"));
    EXPECT_TRUE(qApp->styleSheet().isEmpty()) << "the name changes, the look stays plain";
    // Switching on again applies whatever name was set while off, here Plain.
    skins.SetActive(true);
    EXPECT_EQ(skins.AppliedStyleSheet(), skins.SheetOf(QStringLiteral("Plain")));
    skins.SetActive(false);
    EXPECT_EQ(QApplication::style()->name(), plainStyle) << "the system's own look again";
}

TEST_F(SkinManagerTest, SkinSettingsOnFirstStartAndWithSwitchesOff) {
    testsupport::ScopedFolderRoots roots(dir.path());  // an executable folder without "Skins"
    shell::SkinManager skins(settings::Program::Brenvolt);
    // With empty settings, loading then applying keeps the defaults: the program's internal skin,
    // no skin folder, skinning on and all kSkinAnimationCount switches on.
    shell::LoadSkinSettings(skins);
    shell::ApplySkinOptions(skins);
    EXPECT_EQ(skins.SkinName(), QStringLiteral("UnderWater (internal)"));
    EXPECT_TRUE(skins.SkinDirectory().isEmpty()) << "the manager's own folder stays";
    EXPECT_TRUE(skins.Active());
    for (int i = 0; i < shell::kSkinAnimationCount; ++i) EXPECT_TRUE(skins.AnimationOn(static_cast<shell::SkinAnimation>(i)));
    shell::SaveSkinSettings(skins);
    // Saving writes only the [Skin] section with CRLF line ends, and SkinDir is written even when
    // empty.
    EXPECT_EQ(SavedSettings(), "[Skin]\r\nSkinName=UnderWater (internal)\r\nSkinDir=\r\n");

    // ApplySkinOptions reads these SETUP keys: "UseSkin" governs Active and "Animation" turns
    // every animation switch at once.
    settings::IniFile->WriteBool("SETUP", "UseSkin", false);
    settings::IniFile->WriteBool("SETUP", "Animation", false);
    shell::ApplySkinOptions(skins);
    EXPECT_FALSE(skins.Active());
    for (int i = 0; i < shell::kSkinAnimationCount; ++i) EXPECT_FALSE(skins.AnimationOn(static_cast<shell::SkinAnimation>(i)));
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    // Turning UseSkin back on applies a sheet again without loading the skin settings anew.
    settings::IniFile->WriteBool("SETUP", "UseSkin", true);
    shell::ApplySkinOptions(skins);
    EXPECT_TRUE(skins.Active());
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
}

TEST_F(SkinManagerTest, SkinsFolderBesideTheExecutableWinsOverSkinDir) {
    testsupport::ScopedFolderRoots roots(dir.path());
    // Under these roots bin/Skins is the folder beside the executable, and it takes precedence
    // over the SkinDir stored in the settings.
    std::filesystem::create_directories(dir.file("bin/Skins"));
    dir.write("bin/Skins/Local.qss", "QWidget { color: #010203; }");
    settings::IniFile->WriteString("Skin", "SkinDir", "/somewhere/else");
    settings::IniFile->WriteString("Skin", "SkinName", "Local");
    shell::SkinManager skins(settings::Program::Brenvolt);
    shell::LoadSkinSettings(skins);
    // LoadSkinSettings also applies the named skin, so Local.qss from that folder becomes the
    // application's sheet.
    EXPECT_EQ(skins.SkinDirectory(), QString::fromStdString(dir.file("bin/Skins")));
    EXPECT_EQ(qApp->styleSheet(), QStringLiteral("QWidget { color: #010203; }"));
    shell::SaveSkinSettings(skins);
    // The folder in use, not the one read, is written back as SkinDir.
    EXPECT_EQ(settings::IniFile->ReadString("Skin", "SkinDir", ""), dir.file("bin/Skins"));
}

TEST_F(SkinManagerTest, FormsKeepTheirFontsUnderASkin) {
    shell::SkinManager skins(settings::Program::Dunmeral);
    ASSERT_TRUE(skins.SetSkinName(QStringLiteral("Ubuntu (internal)")));
    shell::MessageDialog message(nullptr);
    message.show();
    // Qt drops a window's font on its controls once a style sheet is set;
    // the forms must not end up in the application's default font.
    EXPECT_EQ(message.findChild<QPushButton*>(QStringLiteral("sBitBtn"))->font().pixelSize(), 21);
    EXPECT_EQ(message.findChild<QLabel*>(QStringLiteral("Panel1"))->font().pixelSize(), 16);
    message.hide();
    shell::ConfirmDialog ask(nullptr);
    ask.show();
    EXPECT_EQ(ask.findChild<QPushButton*>(QStringLiteral("sBitBtnOk"))->font().pixelSize(), 16);
    ask.hide();
}

// A form to fade; modal or not as the case needs.
class Probe : public shell::SkinnedWindow {
public:
    // A SkinnedWindow named FormProbe, 200 by 120 pixels, made without a parent.
    Probe() : shell::SkinnedWindow(nullptr, QStringLiteral("FormProbe"), true) { resize(200, 120); }
};

TEST_F(SkinManagerTest, EachAnimationSwitchIsHonoured) {
    // One entry per SkinAnimation value; each lambda builds and destroys its own widgets, so no
    // window outlives its run.
    struct Case {
        shell::SkinAnimation which;
        // Starts what the switch governs; true when an animation runs then.
        std::function<bool()> animates;
    };
    const Case cases[] = {
        {shell::SkinAnimation::FormShow,
         [] {
             Probe form;
             form.show();
             return shell::anim::Fading(&form);
         }},
        {shell::SkinAnimation::DialogShow,
         [] {
             Probe form;
             form.setModal(true);
             // Read straight after show, before any event loop runs, so a fade started by show is
             // still under way.
             form.show();
             const bool fading = shell::anim::Fading(&form);
             form.setModal(false);
             return fading;
         }},
        {shell::SkinAnimation::FormHide,
         [] {
             Probe form;
             form.show();
             // The show fade is let to end first, so what is read after reject belongs to the hide
             // alone.
             EXPECT_TRUE(QTest::qWaitFor([&] { return !shell::anim::Fading(&form); }, 5000));
             form.reject();
             // Still visible right after reject means the hide waits for a fade; with the switch
             // off the form goes at once.
             const bool stillUp = form.isVisible();
             // The close happens once the fade has run.
             EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 5000));
             return stillUp;
         }},
        {shell::SkinAnimation::DialogHide,
         [] {
             Probe form;
             form.setModal(true);
             form.show();
             form.reject();
             const bool stillUp = form.isVisible();
             EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 5000));
             return stillUp;
         }},
        {shell::SkinAnimation::Minimize,
         [] {
             Probe form;
             form.show();
             EXPECT_TRUE(QTest::qWaitFor([&] { return !shell::anim::Fading(&form); }, 5000));
             // Minimize and restore at once; Fading is read after the restore.
             form.showMinimized();
             form.showNormal();
             const bool fading = shell::anim::Fading(&form);
             form.hide();
             return fading;
         }},
        {shell::SkinAnimation::PageChange,
         [] {
             QTabWidget tabs;
             tabs.addTab(new QWidget, QStringLiteral("1"));
             auto* second = new QWidget;
             tabs.addTab(second, QStringLiteral("2"));
             // The tab widget is hooked before the page switch, so going to the second page can
             // put a graphics effect on it.
             shell::anim::AnimatePageChanges(&tabs);
             tabs.show();
             tabs.setCurrentIndex(1);
             // A QGraphicsEffect on the page now shown is taken as the sign of the page animation.
             return second->graphicsEffect() != nullptr;
         }},
        {shell::SkinAnimation::SkinChange,
         [] {
             QWidget window;
             window.resize(100, 80);
             window.show();
             shell::SkinManager::Current()->SetSkinName(QStringLiteral("Windows 10 (internal)"));
             // The skin change is seen as a QLabel named skinChangeCover put over the shown
             // window.
             return window.findChild<QLabel*>(QStringLiteral("skinChangeCover")) != nullptr;
         }},
    };
    // Made after the case table but before any lambda runs, so it is the Current() the SkinChange
    // case uses; its on run comes first, while the skin is still Ubuntu, so the name really
    // changes.
    shell::SkinManager skins(settings::Program::Dunmeral);
    skins.SetSkinName(QStringLiteral("Ubuntu (internal)"));
    for (const Case& c : cases) {
        for (bool on : {true, false}) {
            // With on true the others are off, with on false they are on, so a case passes only
            // when its own switch alone decides.
            skins.SetAnimations(!on);  // every other switch the other way
            skins.SetAnimation(c.which, on);
            EXPECT_EQ(c.animates(), on) << static_cast<int>(c.which) << (on ? " on" : " off");
        }
    }
    // Without skinning nothing is animated.
    skins.SetAnimations(true);
    skins.SetActive(false);
    // FormShow reports no fade even though every switch is on.
    EXPECT_FALSE(cases[0].animates());
}

}  // namespace
