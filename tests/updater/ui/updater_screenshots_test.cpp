// Renders the updater's main window in every status, with the device shown
// and during an update, under each of its skins and unskinned, to PNG files
// in the build folder's "screenshots" for a reviewer to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QSet>

#include <cstring>
#include <iostream>
#include <string>

#include "protocol/device_record.h"
#include "support/window_shot.h"
#include "updater_window_support.h"

namespace {

const QString kOutput = QStringLiteral(BRENVOLT_BINARY_DIR "/screenshots");

protocol::DeviceRecord FactoryRecord() {
    protocol::DeviceRecord info{};
    info.magic = protocol::DeviceInfoMagic;
    std::memcpy(info.device, "BRENVOLT", 8);
    std::memcpy(info.cpu, "STM32F030C8T6", 13);
    info.size = 12288;
    info.corrCode = 0x3E6D4B1A;
    info.ver = 0x0104;
    info.hwId = 7;
    return info;
}

class UpdaterScreenshots : public testsupport::UpdaterWindowTest {
protected:
    // Lets the window lay out and paint, then saves it. A picture with a
    // handful of colours at most would be an empty or unstyled window.
    void Shoot(const QString& file) {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        const QImage image = testsupport::WindowShot(window.get());
        ASSERT_FALSE(image.isNull()) << qPrintable(file);
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3) {
            for (int x = 0; x < image.width() && colours.size() < 64; x += 3) colours.insert(image.pixel(x, y));
        }
        EXPECT_GE(colours.size(), 16) << qPrintable(file) << " looks blank";
        EXPECT_TRUE(image.save(kOutput + QLatin1Char('/') + file)) << qPrintable(file);
    }
};

TEST_F(UpdaterScreenshots, MainWindowInEveryStatusUnderEverySkin) {
    ASSERT_TRUE(QDir().mkpath(kOutput));
    std::cout << "screenshots: " << kOutput.toStdString() << std::endl;
    struct Look {
        const char* slug;
        const char* settings;  // lines of the settings file that choose it
        bool everyStatus;
    };
    const Look looks[] = {
        {"ubuntu", "", true},  // the updater's default skin
        {"altermetro", "[Skin]\r\nSkinName=AlterMetro (внутренний)\r\n", false},
        {"windows10", "[Skin]\r\nSkinName=Windows 10 (internal)\r\n", false},
        {"plain", "UseSkin=0\r\n", false},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.slug);
        // No link, so the thread reports status 1 and then nothing more: the
        // window shows exactly what is handed to it here.
        WriteSettings("Type=0\r\n", look.settings);
        OpenWithSettings();
        ASSERT_TRUE(UntilStatus(transport::LinkStatus::kNotUsed));
        const QString prefix = QStringLiteral("updater-%1-").arg(QString::fromLatin1(look.slug));
        if (look.everyStatus) {
            Shoot(prefix + QStringLiteral("status1.png"));
            for (transport::LinkStatus status : {transport::LinkStatus::kOpening, transport::LinkStatus::kOpenError, transport::LinkStatus::kPortOpen}) {
                window->ShowStatus(status);
                Shoot(prefix + QStringLiteral("status%1.png").arg(static_cast<int>(status)));
            }
            // The application started and the boot loader silent; a restart refused.
            window->ShowApplication(updater::ApplicationState::kRunning);
            window->ShowRestartResult(false);
            Shoot(prefix + QStringLiteral("running.png"));
            window->ShowStatus(transport::LinkStatus::kConnected);
            window->ShowApplication(updater::ApplicationState::kIncomplete);
            window->ShowInfo(true, FactoryRecord());
            Shoot(prefix + QStringLiteral("incomplete.png"));
            window->ShowApplication(updater::ApplicationState::kUnknown);
        }
        window->ShowStatus(transport::LinkStatus::kConnected);
        window->ShowInfo(true, FactoryRecord());
        Shoot(prefix + QStringLiteral("status6.png"));
        window->StartProgress("Выполняется обновление ПО ...", 4096);
        window->SetProgress(2688);
        Shoot(prefix + QStringLiteral("update.png"));
        window->SetProgress(-1);
        Close();
    }
}

}  // namespace
