/*
 * Drives the form-placement functions through a fake form, a fake monitor list and an INI store in
 * a temporary folder. Each test installs its monitors with SetMonitorSource, and TearDown resets
 * the shared globals (store, DataDir, monitor source) so no test sees another's state. The cases
 * fix how the desktop box is formed and that only a form's top-left corner is checked against the
 * monitors. They also fix how LoadFormPos and SaveFormPos carry bounds through a section named
 * after the form.
 */
#include "settings/form_pos.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/data_dir.h"
#include "settings/ini_store.h"
#include "support/fake_form.h"
#include "support/temp_dir.h"

namespace {

using testsupport::FakeForm;

// The lambda captures the vector by value, so the list outlives this call and every later screen
// query sees the same monitors.
void UseMonitors(std::vector<settings::MonitorRect> monitors) {
    settings::SetMonitorSource([monitors] { return monitors; });
}

class FormPos : public ::testing::Test {
protected:
    // Without these resets an open store, a data folder or a monitor source would carry over into
    // the next test.
    void TearDown() override {
        settings::CloseIniFile();
        settings::DataDir.clear();
        settings::SetMonitorSource(nullptr);
    }
};

TEST_F(FormPos, DesktopIsTheBoundingBoxOfAllMonitors) {
    // Having no source and having an empty list both give an all-zero box.
    settings::SetMonitorSource(nullptr);
    EXPECT_EQ(settings::GetDesktopRect(), (settings::DesktopRect{0, 0, 0, 0}));
    UseMonitors({});
    EXPECT_EQ(settings::GetDesktopRect(), (settings::DesktopRect{0, 0, 0, 0}));
    UseMonitors({{0, 0, 1920, 1080}});
    EXPECT_EQ(settings::GetDesktopRect(), (settings::DesktopRect{0, 0, 1920, 1080}));
    // The box is left, top, right, bottom. Left is the least x, -1280, and top the least y, -300.
    // Right is the largest x plus width, 1920+1080 = 3000, and bottom the largest y plus height,
    // -300+1920 = 1620.
    UseMonitors({{0, 0, 1920, 1080}, {-1280, 200, 1280, 1024}, {1920, -300, 1080, 1920}});
    EXPECT_EQ(settings::GetDesktopRect(), (settings::DesktopRect{-1280, -300, 3000, 1620}));
}

TEST_F(FormPos, KeepFormOnScreenTestsOnlyTheCorner) {
    const std::vector<settings::MonitorRect> one{{0, 0, 1920, 1080}};
    const std::vector<settings::MonitorRect> two{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    struct Case {
        const char* what;
        std::vector<settings::MonitorRect> monitors;
        int left, top, expectLeft, expectTop;
    } cases[] = {
        {"beyond one monitor", one, 3000, 200, 0, 200},
        {"on the second monitor", two, 2500, 200, 2500, 200},
        {"negative left", one, -10, 50, 0, 50},
        {"right edge is exclusive", one, 1920, 1080, 0, 0},
        {"last pixel is on screen", one, 1919, 1079, 1919, 1079},
        {"hanging over the edge stays", one, 1900, 1000, 1900, 1000},
        {"below the top", one, 10, -1, 10, 0},
        {"left monitor at negative x", {{-1920, 0, 1920, 1080}, {0, 0, 1920, 1080}}, -1000, 0, -1000, 0},
        {"no monitor at all", {}, 5, 5, 0, 0},
    };
    // Each case uses a fresh FakeForm whose default size, 400 by 300, must come through untouched.
    // Only left and top may move, and each one is reset on its own, as 3000,200 becoming 0,200
    // shows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UseMonitors(c.monitors);
        FakeForm f;
        f.left = c.left;
        f.top = c.top;
        settings::KeepFormOnScreen(&f);
        EXPECT_EQ(f.left, c.expectLeft);
        EXPECT_EQ(f.top, c.expectTop);
        EXPECT_EQ(f.width, 400);
        EXPECT_EQ(f.height, 300);
    }
    settings::KeepFormOnScreen(nullptr);  // no form, nothing to do
}

TEST_F(FormPos, LoadFormPosRestoresThenMovesAnOffScreenForm) {
    testsupport::TempDir tmp;
    // Left=3000 lies past the single 1920-wide monitor. After the stored bounds are applied, the
    // screen check pulls left to 0, while top, width and height stay as stored.
    tmp.write("t.ini", "[FormSetup]\r\nLeft=3000\r\nTop=120\r\nWidth=500\r\nHeight=350\r\n");
    settings::DataDir = tmp.path() + "/";
    settings::OpenIniFile("t.ini");
    UseMonitors({{0, 0, 1920, 1080}});
    FakeForm f;
    settings::LoadFormPos(&f);
    EXPECT_EQ(f.left, 0);
    EXPECT_EQ(f.top, 120);
    EXPECT_EQ(f.width, 500);
    EXPECT_EQ(f.height, 350);

    // No stored bounds: the design position is still checked.
    FakeForm other;
    // The file has no section of this name, so nothing is read and only the corner check moves
    // left from -50 to 0.
    other.name = "FormDebug";
    other.left = -50;
    other.top = 40;
    settings::LoadFormPos(&other);
    EXPECT_EQ(other.left, 0);
    EXPECT_EQ(other.top, 40);
}

TEST_F(FormPos, SaveFormPosRoundTripsThroughTheFile) {
    testsupport::TempDir tmp;
    settings::DataDir = tmp.path() + "/";
    UseMonitors({{0, 0, 1920, 1080}});
    settings::OpenIniFile("t.ini");
    FakeForm saved;
    saved.left = 100;
    saved.top = 200;
    saved.width = 640;
    saved.height = 480;
    settings::SaveFormPos(&saved);
    // Closing is what writes the store to disk; the file is read only after this.
    settings::CloseIniFile();
    // The keys go out in Left, Top, Width, Height order, each line ending in CRLF.
    EXPECT_EQ(tmp.read("t.ini"), "[FormSetup]\r\nLeft=100\r\nTop=200\r\nWidth=640\r\nHeight=480\r\n");

    settings::OpenIniFile("t.ini");
    FakeForm loaded;
    settings::LoadFormPos(&loaded);
    EXPECT_EQ(loaded.left, 100);
    EXPECT_EQ(loaded.top, 200);
    EXPECT_EQ(loaded.width, 640);
    EXPECT_EQ(loaded.height, 480);
}

TEST_F(FormPos, WithoutAStoreOnlyTheScreenCheckRuns) {
    // With the store closed, SaveFormPos drops the bounds and LoadFormPos has nothing to read, yet
    // the corner check still moves left from 5000 to 0.
    settings::CloseIniFile();
    UseMonitors({{0, 0, 1920, 1080}});
    FakeForm f;
    f.left = 5000;
    settings::SaveFormPos(&f);
    settings::LoadFormPos(&f);
    EXPECT_EQ(f.left, 0);
}

}  // namespace
