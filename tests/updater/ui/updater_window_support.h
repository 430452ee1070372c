// What the updater window's tests share: a script that answers the modal
// windows as they come up, and a fixture that brings the window up against
// the stand-in controller with a settings file in a private data folder.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transport/link_thread.h"
#include "platform/thread.h"
#include "settings/data_dir.h"
#include "settings/form_pos.h"
#include "settings/ini_store.h"
#include "shell/debug_log_window.h"
#include "shell/qt_sync_dispatcher.h"
#include "shell/widget_bounds.h"
#include "sim/simulator.h"
#include "support/firmware_image.h"
#include "support/folder_roots.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "updater/ui/updater_window.h"
#include "updater/ui/state_ball.h"

namespace testsupport {

// A modal window as it came up.
struct SeenModal {
    QString kind;   // class name
    QString title;
    QString text;   // the message, question or prompt
    bool error;     // a message window in its error style
};

// Answers modal windows in turn: step i acts on the i-th modal window that
// comes up. Only the script made last answers. A modal window beyond the steps is counted and closed; after a
// generous time every modal window is closed, so a dialog that never comes
// up or never goes fails its test instead of hanging it.
class ModalScript {
public:
    using Step = std::function<void(QWidget*)>;
    static constexpr int kGiveUpMs = 20000;

    explicit ModalScript(std::vector<Step> steps = {}) : steps_(std::move(steps)) {
        Active() = this;
        clock_.start();
        QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
        poll_.start(5);
    }
    ~ModalScript() {
        if (Active() == this) Active() = nullptr;
    }
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    // Every step has acted and its window has gone.
    bool Finished() const { return next_ == steps_.size() && !(current_ && current_->isVisible()); }
    bool GaveUp() const { return gaveUp_; }
    int Unexpected() const { return unexpected_; }
    const std::vector<SeenModal>& Seen() const { return seen_; }

private:
    static SeenModal Describe(QWidget* w) {
        const auto* button = w->findChild<QPushButton*>(QStringLiteral("sBitBtn"));
        SeenModal s{QString::fromLatin1(w->metaObject()->className()), w->windowTitle(), {},
                    button && button->property("error").toBool()};
        for (const char* name : {"Panel1", "sPanel1", "Label1"}) {
            if (auto* label = w->findChild<QLabel*>(QString::fromLatin1(name))) s.text = label->text();
        }
        return s;
    }

    // The script made last answers; an earlier one leaves the windows to it.
    static ModalScript*& Active() {
        static ModalScript* active = nullptr;
        return active;
    }

    void Poll() {
        if (Active() != this) return;
        if (current_ && !current_->isVisible()) current_ = nullptr;
        QWidget* modal = QApplication::activeModalWidget();
        if (!gaveUp_ && clock_.elapsed() > kGiveUpMs) gaveUp_ = true;
        if (!modal || !modal->isVisible()) return;
        if (gaveUp_) {
            // Whatever is up now goes, the window a step acted on included.
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->reject();
            } else {
                modal->close();
            }
            return;
        }
        if (modal == current_) return;
        current_ = modal;
        seen_.push_back(Describe(modal));
        if (next_ < steps_.size()) {
            steps_[next_++](modal);
            // A window the step closed may come up again (the file dialog
            // does): it is then the next step's.
            if (current_ && !current_->isVisible()) current_ = nullptr;
        } else {
            ++unexpected_;
            modal->close();
        }
    }

    std::vector<Step> steps_;
    std::size_t next_ = 0;
    QPointer<QWidget> current_;
    std::vector<SeenModal> seen_;
    int unexpected_ = 0;
    bool gaveUp_ = false;
    QTimer poll_;
    QElapsedTimer clock_;
};

template <class W = QWidget>
W* Find(QWidget* in, const char* name) {
    return in ? in->findChild<W*>(QString::fromLatin1(name)) : nullptr;
}

inline ModalScript::Step Click(const char* button) {
    return [button](QWidget* w) {
        auto* b = Find<QPushButton>(w, button);
        ASSERT_NE(b, nullptr) << button << " in " << w->metaObject()->className();
        QTest::mouseClick(b, Qt::LeftButton);
    };
}
// The message window's only button, the confirmation dialog's answers.
inline ModalScript::Step CloseMessage() { return Click("sBitBtn"); }
inline ModalScript::Step Yes() { return Click("sBitBtnOk"); }
inline ModalScript::Step No() { return Click("sBitBtnCancel"); }

// Picks `path` in the file dialog; with `byEnter` the typed name is
// confirmed with the Enter key, as a user does.
inline ModalScript::Step ChooseFile(const std::string& path, bool byEnter = false) {
    return [path, byEnter](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        // Typed into the name field, as a user would (the field has the
        // focus then, so what was selected before gives way to the typed
        // name); the dialog's own selection waits for its folder listing,
        // which comes in the background.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        name->setFocus();
        name->setText(QString::fromStdString(path));
        if (byEnter) {
            QTest::keyClick(name, Qt::Key_Return);
        } else {
            static_cast<QDialog*>(dialog)->accept();
        }
    };
}

// Types `text` into the input dialog and confirms it.
inline ModalScript::Step Enter(const QString& text, QString* preset = nullptr) {
    return [text, preset](QWidget* w) {
        auto* edit = Find<QLineEdit>(w, "Edit1");
        ASSERT_NE(edit, nullptr);
        if (preset) *preset = edit->text();
        edit->setText(text);
        QTest::mouseClick(Find<QPushButton>(w, "sBitBtn"), Qt::LeftButton);
    };
}

// The thread checks the written update by itself.
inline const QString kUpdated =
    QStringLiteral("Обновление ПО выполнено успешно ...\nПО записано и проверено: контрольная сумма в норме.");
inline const QString kAttention = QStringLiteral("Внимание");
inline const QString kError = QStringLiteral("Ошибка");

// The device record of the firmware the controller holds.
inline protocol::DeviceRecord Installed(sim::Simulator& s) {
    const std::vector<std::uint8_t> flash = s.FlashImage();
    return protocol::DeviceInfoFromBytes(flash.data() + protocol::DeviceInfoOffset);
}

inline bool IsZero(const protocol::DeviceRecord& info) {
    const protocol::DeviceRecord zero{};
    return std::memcmp(&info, &zero, sizeof info) == 0;
}

class UpdaterWindowTest : public ::testing::Test {
protected:
    static constexpr int kLong = 15000;

    void SetUp() override {
        QtApp();
        shell::InstallScreenMonitorSource();
        dispatcher = shell::InstallQtSyncDispatcher();
    }

    void TearDown() override {
        Close();
        sim.reset();
        platform::SetSyncDispatcher(nullptr);
        dispatcher.reset();
        settings::CloseIniFile();
        settings::DataDir.clear();
        settings::SetMonitorSource(nullptr);
    }

    // The folder and the file the window takes its settings from: the
    // machine-wide folder under the test's own roots.
    std::string SettingsPath() const { return dir.path() + "/lib/Dunmeral/Dunmeral.ini"; }

    // A settings file for a TCP link to the stand-in controller, with `extra`
    // lines added to "SETUP". Animations are off, so windows go at once.
    void WriteSettings(const std::string& port, const std::string& extra = "") {
        std::filesystem::create_directories(dir.path() + "/lib/Dunmeral");
        std::string text = "[Port]\r\n" + port + "[SETUP]\r\nLocalNetInterface=127.0.0.1\r\nAnimation=0\r\n" + extra;
        dir.write("lib/Dunmeral/Dunmeral.ini", text);
    }
    static std::string TcpPort(std::uint16_t port) {
        return "ComPort=1\r\nTimeout=100\r\nTcpAdr=127.0.0.1\r\nTcpPort=" + std::to_string(port) +
               "\r\nType=2\r\nDebug=0\r\n";
    }

    // The controller serves on a thread of its own that never reports to
    // the window, so it is kept off the window's dispatcher.
    void StartSim(sim::SimulatorConfig config) {
        config.kind = sim::SimulatorConfig::Kind::kTcp;
        platform::SetSyncDispatcher(nullptr);
        sim = std::make_unique<sim::Simulator>(std::move(config));
        const bool started = sim->Start();
        platform::SetSyncDispatcher(dispatcher.get());
        ASSERT_TRUE(started) << sim->LastError();
    }
    static sim::SimulatorConfig BootLoader() {
        sim::SimulatorConfig c;
        c.bootLoader = true;
        return c;
    }

    // The window on the controller started last, with `extra` settings.
    void Open(const std::string& extra = "") {
        WriteSettings(TcpPort(sim->TcpPort()), extra);
        OpenWithSettings();
    }
    // `start` stands in for the thread's start when set.
    void OpenWithSettings(updater::UpdaterWindow::ThreadStart start = {}) {
        window = std::make_unique<updater::UpdaterWindow>(nullptr, std::move(start));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void Close() {
        if (!window) return;
        window->close();
        window.reset();
    }

    bool UntilStatus(transport::LinkStatus status, int ms = kLong) {
        return QTest::qWaitFor([&] { return window->Status() == status; }, ms);
    }
    // Status 6 and the device record shown.
    bool UntilConnected() {
        return UntilStatus(transport::LinkStatus::kConnected) && QTest::qWaitFor([&] { return !Text("LabelDevice").isEmpty(); }, kLong);
    }
    bool Until(const std::function<bool()>& done, int ms = kLong) { return QTest::qWaitFor(done, ms); }

    template <class W = QWidget>
    W* Child(const char* name) const {
        W* w = Find<W>(window.get(), name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QString Text(const char* label) const {
        auto* l = Child<QLabel>(label);
        return l ? l->text() : QString();
    }
    QAction* Action(const char* name) const {
        auto* a = window->findChild<QAction*>(QString::fromLatin1(name));
        EXPECT_NE(a, nullptr) << name;
        return a;
    }
    void ClickButton(const char* name) const {
        auto* b = Child<QPushButton>(name);
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->isEnabled()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Waits for `script` to have answered all its windows.
    void RunOut(const ModalScript& script, int ms = kLong) {
        EXPECT_TRUE(Until([&] { return script.Finished(); }, ms)) << "a dialog did not come up";
        EXPECT_FALSE(script.GaveUp());
        EXPECT_EQ(script.Unexpected(), 0);
    }

    // An update package of `firmware` in the test's folder; its path.
    std::string WritePackage(const SampleFirmware& firmware, const std::string& name = "update.fenk") {
        dir.write(name, PackageBytes(SampleImage(firmware)));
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

    TempDir dir;
    ScopedFolderRoots roots{dir.path()};
    std::unique_ptr<shell::QtSyncDispatcher> dispatcher;
    std::unique_ptr<sim::Simulator> sim;
    std::unique_ptr<updater::UpdaterWindow> window;
};

}  // namespace testsupport
