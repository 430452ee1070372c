#include "platform/data_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DataFolders, XdgHomesFollowTheBaseDirectoryRules) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* data;
        const char* config;
    } cases[] = {
        {"/x/data", "/h", "/x/data", "/x/data"},    // absolute variable wins
        {"/x/data/", "/h", "/x/data", "/x/data"},   // no trailing slash kept
        {"relative/dir", "/h", "/h/.local/share", "/h/.config"},  // relative: invalid
        {"", "/h", "/h/.local/share", "/h/.config"},
        {nullptr, "/h/", "/h/.local/share", "/h/.config"},
    };
    for (const auto& c : cases) {
        ScopedEnv home("HOME", c.home);
        ScopedEnv data("XDG_DATA_HOME", c.xdg);
        ScopedEnv config("XDG_CONFIG_HOME", c.xdg);
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        EXPECT_EQ(platform::UserDataHome(), c.data);
        EXPECT_EQ(platform::UserConfigHome(), c.config);
    }
}

TEST(DataFolders, FixedRootsAndTheExecutable) {
    EXPECT_EQ(platform::MachineDataRoot(), "/var/lib");
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(platform::ExecutableDir(), exe.parent_path().string());
}

TEST(DataFolders, TestSeamReplacesOnlyTheRootsGiven) {
    ScopedEnv data("XDG_DATA_HOME", "/real/data");
    platform::FolderRoots roots;
    roots.machineDataRoot = "/t/machine/";
    roots.executableDir = "";  // a root that cannot be had
    platform::SetFolderRootsForTest(roots);
    EXPECT_EQ(platform::MachineDataRoot(), "/t/machine");
    EXPECT_EQ(platform::ExecutableDir(), "");
    EXPECT_EQ(platform::UserDataHome(), "/real/data");
    platform::ClearFolderRootsForTest();
    EXPECT_EQ(platform::MachineDataRoot(), "/var/lib");
}

TEST(DataFolders, CreateFolderMakesOneLevel) {
    testsupport::TempDir tmp;
    EXPECT_TRUE(platform::CreateFolder(tmp.file("a")));
    EXPECT_TRUE(platform::FolderExists(tmp.file("a")));
    EXPECT_TRUE(platform::CreateFolder(tmp.file("a"))) << "an existing folder is fine";
    EXPECT_FALSE(platform::CreateFolder(tmp.file("x/y"))) << "only one level";
    EXPECT_FALSE(platform::FolderExists(tmp.file("x")));

    tmp.write("file", "data");
    EXPECT_FALSE(platform::CreateFolder(tmp.file("file"))) << "a file is not a folder";
    EXPECT_FALSE(platform::FolderExists(tmp.file("file")));
    EXPECT_FALSE(platform::FolderWritable(tmp.file("file")));
    EXPECT_TRUE(platform::FolderWritable(tmp.path()));
    EXPECT_FALSE(platform::CreateFolder(""));
}

TEST(DataFolders, CreateFolderPathMakesPrivateLevels) {
    testsupport::TempDir tmp;
    const std::string deep = tmp.file("home/.local/share");
    ASSERT_TRUE(platform::CreateFolderPath(deep));
    EXPECT_TRUE(platform::FolderExists(deep));
    struct stat st{};
    ASSERT_EQ(stat(tmp.file("home/.local").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(platform::CreateFolderPath(deep + "/")) << "already there";

    tmp.write("blocker", "");
    EXPECT_FALSE(platform::CreateFolderPath(tmp.file("blocker/sub")));
}

}  // namespace
