// The connection settings dialog: what OK takes from the controls, the
// monitor's address and skin pages, and cancel.
#include "shell/connection_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <functional>

#include "shell/skin_manager.h"
#include "support/com_alias.h"
#include "support/modal_driver.h"
#include "support/shell_fixture.h"

namespace {

// COM200 is an alias, so it is in the list on any machine; COM250 can never
// be (no alias, and the fixed device blocks end at 96).
constexpr int kListed = 200;
constexpr int kNotListed = 250;

// Before each case, SetUp creates an empty file in the fixture's directory and a COM200 alias that
// points at it, so the dialog's port list always has one known entry. TearDown removes the alias
// first, in the reverse order of SetUp.
class FormSetupTest : public testsupport::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
#ifdef _WIN32
        // A skip raised in SetUp stops the test body from running, but TearDown still runs; the
        // alias is then still null and resetting it does nothing.
        GTEST_SKIP() << "every case lists COM200 through an alias link (support/com_alias.h), "
                        "which has no Windows form yet";
#endif
        dir.write("device", "");
        // The list item for COM200 shows the alias target in brackets, which is this file's path.
        alias = std::make_unique<testsupport::ComAlias>(kListed, dir.file("device"));
    }
    void TearDown() override {
        alias.reset();
        ShellTest::TearDown();
    }

    // Looks a control up by its object name. If the control is missing, it records a failure that
    // names the control and still returns the pointer.
    template <class W>
    static W* Find(const shell::ConnectionDialog& form, const char* name) {
        W* w = form.findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    std::unique_ptr<testsupport::ComAlias> alias;
};

// Only the link kind and the COM number are set. Every other field keeps its LinkSettings default,
// so a case only needs to state what it changes.
transport::LinkSettings ComPort(int number) {
    transport::LinkSettings p;
    p.type = transport::LinkSettings::kCom;
    p.comPort = number;
    return p;
}

// The timeout is left at its default here. Both the spin box and the edit linked to it must show
// 200, replacing the value 50 set in the form's design.
TEST_F(FormSetupTest, ControlsShowTheCopy) {
    transport::LinkSettings port = ComPort(kListed);
    port.tcpAddress = "gw.example";
    port.tcpPort = 502;
    port.debug = true;
    shell::ConnectionDialog form(nullptr, port, settings::Program::Dunmeral, nullptr);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Настройки программы"));
    EXPECT_FALSE(form.changed);
    auto* list = Find<QListWidget>(form, "ListBoxCom");
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_TRUE(list->selectedItems().front()->text().startsWith(QStringLiteral("COM200 (")));
    EXPECT_EQ(Find<QLineEdit>(form, "EditTcpAdr")->text(), QStringLiteral("gw.example"));
    EXPECT_EQ(Find<QLineEdit>(form, "EditTcpPort")->text(), QStringLiteral("502"));
    EXPECT_TRUE(Find<QCheckBox>(form, "CheckBoxDebug")->isChecked());
    EXPECT_EQ(Find<QSpinBox>(form, "UpDownTimeOut")->value(), 200) << "the design value 50 is replaced";
    EXPECT_EQ(Find<QLineEdit>(form, "EditTimeOut")->text(), QStringLiteral("200"));
    EXPECT_EQ(Find<QTabWidget>(form, "PageControlPort")->currentWidget()->objectName(),
              QStringLiteral("TabSheetPortCom"));
    EXPECT_EQ(Find<QTabWidget>(form, "PageControl1")->count(), 1) << "the updater has the port page only";
    EXPECT_TRUE(form.HasOwnTaskbarButton());
}

TEST_F(FormSetupTest, TheDebugBoxNamesTheLogAsItIsWritten) {
    // On Linux the case of a file name matters: the box must name the very file.
    const struct {
        settings::Program program;
        const char* text;
    } cases[] = {{settings::Program::Brenvolt, " Отладочная информация (Brenvolt.log)"},
                 {settings::Program::Dunmeral, " Отладочная информация (Fenk.log)"}};
    for (const auto& c : cases) {
        shell::ConnectionDialog form(nullptr, ComPort(kListed), c.program, nullptr);
        EXPECT_EQ(Find<QCheckBox>(form, "CheckBoxDebug")->text(), QString::fromUtf8(c.text));
    }
}

// Each case builds a dialog from its stored settings, runs an action on the controls, clicks OK,
// and compares every field of portCopy with the stored settings after the case's own edits are
// applied. In every case here, changed is true exactly when those edits alter a field.
TEST_F(FormSetupTest, ButtonOkClickRules) {
    struct Case {
        const char* what;
        transport::LinkSettings stored;
        std::function<void(shell::ConnectionDialog&)> act;
        std::function<void(transport::LinkSettings&)> expect;  // what changes in the copy
        bool changed;
    };
    // setText bypasses the field's validator, so these cases test how ButtonOkClick itself parses
    // the port text. "65536" and "0" are out of range and keep the stored port, "502 " is read as
    // 502, and "abc99999" has no leading number and keeps the stored port.
    const auto tcpPortText = [](const char* text) {
        return [text](shell::ConnectionDialog& f) { f.findChild<QLineEdit*>("EditTcpPort")->setText(QString::fromUtf8(text)); };
    };
    transport::LinkSettings kind5 = ComPort(kListed);
    kind5.type = 5;
    // A timeout of 7 is below the spin box's range. When the user leaves it alone, OK writes back
    // the stored 7 and not the spin box's clamped value; a value the user sets, such as 300, is
    // taken.
    transport::LinkSettings tinyTimeout = ComPort(kListed);
    tinyTimeout.timeout = 7;
    transport::LinkSettings hugeTimeout = ComPort(kListed);
    hugeTimeout.timeout = 200000;  // as 16 bits this would read 3392
    const Case cases[] = {
        {"untouched", ComPort(kListed), [](shell::ConnectionDialog&) {}, [](transport::LinkSettings&) {}, false},
        {"stored port not plugged in stays", ComPort(kNotListed), [](shell::ConnectionDialog&) {}, [](transport::LinkSettings&) {}, false},
        {"TCP port 65536 is no port: the stored one stays", ComPort(kListed), tcpPortText("65536"),
         [](transport::LinkSettings&) {}, false},
        {"TCP port 65535", ComPort(kListed), tcpPortText("65535"), [](transport::LinkSettings& p) { p.tcpPort = 65535; }, true},
        {"TCP port 0 is no port", ComPort(kListed), tcpPortText("0"), [](transport::LinkSettings&) {}, false},
        {"a port number followed by a space", ComPort(kListed), tcpPortText("502 "),
         [](transport::LinkSettings& p) { p.tcpPort = 502; }, true},
        {"a port text that is no number keeps the stored port", ComPort(kListed), tcpPortText("abc99999"),
         [](transport::LinkSettings&) {}, false},
        {"link kind 5 opens on the unused page and OK stores 0", kind5, [](shell::ConnectionDialog&) {},
         [](transport::LinkSettings& p) { p.type = 0; }, true},
        {"a time-out below the range, left alone, stays", tinyTimeout, [](shell::ConnectionDialog&) {}, [](transport::LinkSettings&) {},
         false},
        {"a time-out above the range, left alone, stays", hugeTimeout, [](shell::ConnectionDialog&) {}, [](transport::LinkSettings&) {},
         false},
        {"a time-out set by the user is taken", tinyTimeout,
         [](shell::ConnectionDialog& f) { f.findChild<QSpinBox*>("UpDownTimeOut")->setValue(300); },
         [](transport::LinkSettings& p) { p.timeout = 300; }, true},
        {"TCP page with a new address (case matters)", ComPort(kListed),
         [](shell::ConnectionDialog& f) {
             // Tab index 1 is the TCP page, so OK stores kTcp together with the address from
             // EditTcpAdr.
             f.findChild<QTabWidget*>("PageControlPort")->setCurrentIndex(1);
             // Upper-casing leaves the digits unchanged and the appended X stays upper-case, so
             // the expected address shows that OK keeps the case exactly as typed.
             f.findChild<QLineEdit*>("EditTcpAdr")->setText(QStringLiteral("192.168.1.100").toUpper() + "X");
         },
         [](transport::LinkSettings& p) {
             p.type = transport::LinkSettings::kTcp;
             p.tcpAddress = "192.168.1.100X";
         },
         true},
        {"unused page, debug on, time-out 1000", ComPort(kListed),
         [](shell::ConnectionDialog& f) {
             // Tab index 2 is the unused page, so OK stores kNone. The debug and timeout changes
             // are taken on this page as well.
             f.findChild<QTabWidget*>("PageControlPort")->setCurrentIndex(2);
             f.findChild<QCheckBox*>("CheckBoxDebug")->setChecked(true);
             f.findChild<QSpinBox*>("UpDownTimeOut")->setValue(1000);
         },
         [](transport::LinkSettings& p) {
             p.type = transport::LinkSettings::kNone;
             p.debug = true;
             p.timeout = 1000;
         },
         true},
        {"selection cleared on the COM page", ComPort(kListed),
         [](shell::ConnectionDialog& f) { f.findChild<QListWidget*>("ListBoxCom")->clearSelection(); },
         [](transport::LinkSettings& p) { p.comPort = 1; }, true},
    };
    for (const Case& c : cases) {
        shell::ConnectionDialog form(nullptr, c.stored, settings::Program::Dunmeral, nullptr);
        // Kind 5 matches no page, so the dialog opens on TabSheetPortUnused. Because OK then
        // stores 0, this case counts as a change.
        if (c.stored.type == 5) {
            EXPECT_EQ(form.findChild<QTabWidget*>("PageControlPort")->currentWidget()->objectName(),
                      QStringLiteral("TabSheetPortUnused"));
        }
        c.act(form);
        form.ButtonOkClick();
        // The expected settings start as a copy of the stored ones and then receive the case's
        // edits, so any field the case does not touch must come back unchanged.
        transport::LinkSettings expected = c.stored;
        c.expect(expected);
        EXPECT_EQ(form.changed, c.changed) << c.what;
        EXPECT_EQ(form.portCopy.comPort, expected.comPort) << c.what;
        EXPECT_EQ(form.portCopy.tcpPort, expected.tcpPort) << c.what;
        EXPECT_EQ(form.portCopy.tcpAddress, expected.tcpAddress) << c.what;
        EXPECT_EQ(form.portCopy.type, expected.type) << c.what;
        EXPECT_EQ(form.portCopy.debug, expected.debug) << c.what;
        EXPECT_EQ(form.portCopy.timeout, expected.timeout) << c.what;
        // No case edits the password, so this check confirms that OK never alters it.
        EXPECT_EQ(form.portCopy.password, expected.password) << c.what;
    }
}

// A stored port that the system does not list is still added, marked "нет в системе", and
// selected. It keeps that entry and the selection through RefreshPortList. After the user picks
// COM200, OK takes 200 and sets changed.
TEST_F(FormSetupTest, AnUnpluggedStoredPortIsListedAsAbsentAndKept) {
    shell::ConnectionDialog form(nullptr, ComPort(kNotListed), settings::Program::Dunmeral, nullptr);
    auto* list = Find<QListWidget>(form, "ListBoxCom");
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().front()->text(), QStringLiteral("COM250 (нет в системе)"));
    form.RefreshPortList();  // the dialog comes back to the front
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().front()->text(), QStringLiteral("COM250 (нет в системе)"));
    // The user picks the plugged-in one instead: that is taken.
    list->setCurrentItem(list->findItems(QStringLiteral("COM200 ("), Qt::MatchStartsWith).front());
    form.ButtonOkClick();
    EXPECT_EQ(form.portCopy.comPort, kListed);
    EXPECT_TRUE(form.changed);
}

// Keys typed into the TCP port field go through its validator, which drops the letters and keeps
// the digits. "99999" passes the validator even though it is above 65535, so the range check
// happens in InputsAccepted. That method rejects the text and shows a box titled "Ошибка".
TEST_F(FormSetupTest, TypedTextIsCheckedBeforeOk) {
    transport::LinkSettings port = ComPort(kListed);
    port.type = transport::LinkSettings::kTcp;
    port.tcpPort = 502;
    shell::ConnectionDialog form(nullptr, port, settings::Program::Dunmeral, nullptr);
    auto* tcpPort = Find<QLineEdit>(form, "EditTcpPort");
    tcpPort->selectAll();
    QTest::keyClicks(tcpPort, QStringLiteral("abc99999"));
    EXPECT_EQ(tcpPort->text(), QStringLiteral("99999")) << "letters are refused as typed";
    tcpPort->setText(QStringLiteral("9999"));
    EXPECT_TRUE(form.InputsAccepted());

    struct Case {
        const char* what;
        std::function<void()> act;
    } refused[] = {
        {"TCP port above 65535", [&] { tcpPort->setText(QStringLiteral("99999")); }},
        {"empty TCP port", [&] { tcpPort->clear(); }},
        {"TCP port 0", [&] { tcpPort->setText(QStringLiteral("0")); }},
        {"time-out not a number",
         [&] {
             // The cases share one form and run in order. The port is set back to a valid 502
             // first, so the empty timeout is the only thing that causes the rejection.
             tcpPort->setText(QStringLiteral("502"));
             Find<QLineEdit>(form, "EditTimeOut")->clear();
         }},
    };
    for (const Case& c : refused) {
        c.act();
        QString box;
        // A new driver is created for each case before InputsAccepted runs. It records the error
        // box's title and closes the box so the modal call returns.
        testsupport::ModalDriver driver([&](QWidget* w) {
            box = w->windowTitle();
            w->close();
        });
        EXPECT_FALSE(form.InputsAccepted()) << c.what;
        EXPECT_EQ(box, QStringLiteral("Ошибка")) << c.what;
    }
}

TEST_F(FormSetupTest, LineBreaksNeverReachTheAddress) {
    transport::LinkSettings port = ComPort(kListed);
    port.type = transport::LinkSettings::kTcp;
    shell::ConnectionDialog form(nullptr, port, settings::Program::Dunmeral, nullptr);
    auto* address = Find<QLineEdit>(form, "EditTcpAdr");
    address->setText(QStringLiteral("10.0.0.5"));
    // The cursor moves to the end without selecting anything, so the insert appends instead of
    // replacing the address.
    address->end(false);
    // A paste goes through the validator: one that would add a line is refused whole.
    address->insert(QStringLiteral("\r\n[Port]\r\nType=1"));
    EXPECT_EQ(address->text(), QStringLiteral("10.0.0.5"));
    // Text set by code bypasses the validator; OK still keeps it on one line.
    address->setText(QStringLiteral("10.0.0.6\nDebug=1"));
    form.ButtonOkClick();
    EXPECT_EQ(form.portCopy.tcpAddress, "10.0.0.6Debug=1");
    EXPECT_EQ(shell::WithoutLineBreaks(QStringLiteral("a\rb\nc")), QStringLiteral("abc"));
}

TEST_F(FormSetupTest, PortListItemsAndRefreshKeepTheChoice) {
    shell::ConnectionDialog form(nullptr, ComPort(kListed), settings::Program::Dunmeral, nullptr);
    auto* list = Find<QListWidget>(form, "ListBoxCom");
    const auto items = list->findItems(QStringLiteral("COM200 ("), Qt::MatchStartsWith);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.front()->text(), QStringLiteral("COM200 (%1)").arg(QString::fromStdString(dir.file("device"))));
    // A port plugged in while the dialog is open shows up when the list is read again.
    dir.write("second", "");
    // A second alias, COM201, is added to the alias folder while the dialog is open. It appears
    // only after RefreshPortList, and the selection stays on COM200.
    std::filesystem::create_symlink(dir.file("second"), alias->Folder() + "/COM201");
    form.RefreshPortList();
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_TRUE(list->selectedItems().front()->text().startsWith(QStringLiteral("COM200 (")));
    EXPECT_EQ(list->findItems(QStringLiteral("COM201 ("), Qt::MatchStartsWith).size(), 1);
}

// Only the settings::Program::Brenvolt dialog has the MODBUS address page, which reads and writes
// SETUP/Slave in the range up to 247. Cancel writes nothing. OK writes the value even when it is
// unchanged, which sets the file's modified flag. A new address never sets changed. The Dunmeral
// dialog leaves the value alone.
TEST_F(FormSetupTest, MonitorWritesSlaveOnOkOnly) {
    settings::IniFile->WriteInteger("SETUP", "Slave", 7);
    {
        shell::ConnectionDialog form(nullptr, ComPort(kListed), settings::Program::Brenvolt, nullptr);
        auto* address = Find<QSpinBox>(form, "UpDownModbusAdr");
        EXPECT_EQ(address->value(), 7);
        EXPECT_EQ(address->maximum(), 247);
        EXPECT_EQ(Find<QTabWidget>(form, "PageControl1")->tabText(1), QStringLiteral("MODBUS адрес"));
        EXPECT_EQ(Find<QTabWidget>(form, "PageControl1")->tabText(2), QStringLiteral("Оформление"));
        // Russian throughout: the device named as the program names it, and
        // the list of skins (their stored names) said what it is.
        EXPECT_EQ(address->parentWidget()->property("title").toString(), QStringLiteral("Адрес устройства БРЕНВОЛЬТ "));
        auto* selector = Find<QComboBox>(form, "sSkinSelector1");
        bool labelled = false;
        for (auto* label : form.findChildren<QLabel*>()) labelled = labelled || label->buddy() == selector;
        EXPECT_TRUE(labelled) << "the skin list has a label";
        address->setValue(9);
        form.reject();
    }
    // The default of 1 is returned only if the key is missing. Reading 7 therefore shows that the
    // key is still there and unchanged.
    EXPECT_EQ(settings::IniFile->ReadInteger("SETUP", "Slave", 1), 7) << "cancel writes nothing";
    {
        shell::ConnectionDialog form(nullptr, ComPort(kListed), settings::Program::Brenvolt, nullptr);
        form.ButtonOkClick();
        EXPECT_FALSE(form.changed);
    }
    EXPECT_EQ(settings::IniFile->ReadInteger("SETUP", "Slave", 1), 7) << "OK writes it even unchanged";
    EXPECT_TRUE(settings::IniFile->modified);
    {
        shell::ConnectionDialog form(nullptr, ComPort(kListed), settings::Program::Brenvolt, nullptr);
        Find<QSpinBox>(form, "UpDownModbusAdr")->setValue(9);
        form.ButtonOkClick();
        EXPECT_FALSE(form.changed) << "the address is no connection parameter";
    }
    EXPECT_EQ(settings::IniFile->ReadInteger("SETUP", "Slave", 1), 9);
    {
        // Writing 3 before the Dunmeral dialog opens makes any write by its OK visible: the read
        // would return something other than 3.
        settings::IniFile->WriteInteger("SETUP", "Slave", 3);
        shell::ConnectionDialog form(nullptr, ComPort(kListed), settings::Program::Dunmeral, nullptr);
        form.ButtonOkClick();
    }
    EXPECT_EQ(settings::IniFile->ReadInteger("SETUP", "Slave", 1), 3) << "the updater has no address page";
}

TEST_F(FormSetupTest, CancelBringsThePreviousSkinBackAndOkKeepsTheNewOne) {
    // The skin folder holds one style sheet, so the selector lists two skins: the internal
    // UnderWater skin and Deep, which is taken from the file name.
    std::filesystem::create_directories(dir.file("skins"));
    dir.write("skins/Deep.qss", "QWidget { background: #012; }");
    shell::SkinManager skins(settings::Program::Brenvolt);
    skins.SetSkinDirectory(QString::fromStdString(dir.file("skins")));
    skins.SetSkinName(QStringLiteral("UnderWater (internal)"));
    // This records UnderWater's style sheet before any dialog exists, so the cancel pass can check
    // that the same sheet is applied again.
    const QString underwater = skins.AppliedStyleSheet();

    for (bool ok : {false, true}) {
        // Each pass starts from UnderWater, so both the cancel pass and the OK pass begin with the
        // same saved skin name.
        skins.SetSkinName(QStringLiteral("UnderWater (internal)"));
        shell::ConnectionDialog form(nullptr, ComPort(kListed), settings::Program::Brenvolt, &skins);
        EXPECT_EQ(form.savedSkinName, QStringLiteral("UnderWater (internal)"));
        auto* selector = Find<QComboBox>(form, "sSkinSelector1");
        ASSERT_EQ(selector->count(), 2);
        selector->setFocus();
        // Moving to the next entry applies Deep straight away, before OK. Cancel must therefore
        // restore savedSkinName and its style sheet, while OK followed by accept keeps Deep.
        QTest::keyClick(selector, Qt::Key_Down);  // the user picks the next skin
        EXPECT_EQ(skins.SkinName(), QStringLiteral("Deep")) << "applied at once";
        EXPECT_EQ(skins.AppliedStyleSheet(), QStringLiteral("QWidget { background: #012; }"));
        if (ok) {
            form.ButtonOkClick();
            form.accept();
            EXPECT_EQ(skins.SkinName(), QStringLiteral("Deep"));
        } else {
            form.reject();
            EXPECT_EQ(skins.SkinName(), QStringLiteral("UnderWater (internal)"));
            EXPECT_EQ(skins.AppliedStyleSheet(), underwater);
        }
    }
}

TEST_F(FormSetupTest, ButtonsSitAboutTheMiddleOfTheBottomPanel) {
    shell::ConnectionDialog form(nullptr, ComPort(kListed), settings::Program::Dunmeral, nullptr);
    form.resize(600, 400);
    // The dialog is shown so that the layout gives the panel and buttons their real geometry.
    form.show();
    auto* bottom = Find<QWidget>(form, "PanelBottom");
    auto* ok = Find<QWidget>(form, "ButtonOk");
    auto* cancel = Find<QWidget>(form, "ButtonCancel");
    // Example: with a 600-pixel-wide panel and 75-pixel-wide buttons, half is 300, so OK sits at
    // 300 − 75 − 16 = 209 and Cancel at 316.
    const int half = bottom->width() / 2;
    EXPECT_EQ(ok->x(), half - ok->width() - 16);
    EXPECT_EQ(cancel->x(), half + 16);
    form.reject();
}

}  // namespace
