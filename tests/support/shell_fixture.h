// What a window test needs around it: the application, a settings store in a
// private folder as IniFile, and the offscreen screens as the monitors.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "settings/data_dir.h"
#include "settings/form_pos.h"
#include "settings/ini_store.h"
#include "shell/widget_bounds.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace testsupport {

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        QtApp();
        shell::InstallScreenMonitorSource();
        settings::DataDir = dir.path() + "/";
        settings::OpenIniFile("Brenvolt.ini");
    }
    void TearDown() override {
        settings::CloseIniFile();
        settings::DataDir.clear();
        settings::SetMonitorSource(nullptr);
    }

    // The settings file as it is on disk after IniFile is written.
    std::string SavedSettings() {
        settings::IniFile->Save();
        return dir.read("Brenvolt.ini");
    }

    TempDir dir;
};

}  // namespace testsupport
