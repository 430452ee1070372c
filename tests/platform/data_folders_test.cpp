/*
 * These tests check where the program finds per-user data and configuration folders, the
 * machine-wide data root and its own executable's folder. On POSIX the user folders follow the XDG
 * base directory rules and the machine root is /var/lib. On Windows the folders come from the
 * system's known folders, whatever the environment says. They also cover the test seam that
 * overrides single roots, and the helpers that create one folder level or a whole path. ScopedEnv
 * sets an environment variable for one scope, so each case starts from exactly the value it puts
 * in place.
 */
#include "platform/data_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before Set runs, because getenv's pointer may not stay valid
        // once the variable changes.
        if (const char* old = std::getenv(name)) old_ = old;
        Set(value);
    }
    // A variable that was unset before is removed again, not left set to an empty value.
    ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }

private:
    void Set(const char* value) {
#ifdef _WIN32
        _putenv_s(name_, value ? value : "");  // an empty value removes it there
#else
        if (value)
            setenv(name_, value, 1);
        else
            unsetenv(name_);
#endif
    }
    const char* name_;
    // nullopt means the variable was unset, which is a different state from set to an empty
    // string.
    std::optional<std::string> old_;
};

#ifdef _WIN32
// The folders as the system names them to every program in its environment.
std::string SystemFolder(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? value : "(unset)";
}
// The system's values are read during static initialisation, before any test changes APPDATA.
const std::string kRealUserData = SystemFolder("APPDATA");
const std::string kRealMachineRoot = SystemFolder("ProgramData");
#else
// On POSIX this is the value the seam test puts into XDG_DATA_HOME, so both platforms can share
// that test.
const std::string kRealUserData = "/real/data";
const std::string kRealMachineRoot = "/var/lib";
#endif

#ifdef _WIN32
TEST(DataFolders, KnownFoldersAndTheExecutable) {
    // Their places, not the variables: a changed variable moves nothing.
    ScopedEnv appData("APPDATA", "C:\\elsewhere");
    // On Windows the user data and config homes are the same folder.
    EXPECT_EQ(platform::UserDataHome(), kRealUserData);
    EXPECT_EQ(platform::UserConfigHome(), kRealUserData);
    EXPECT_EQ(platform::MachineDataRoot(), kRealMachineRoot);
    EXPECT_TRUE(fs::is_regular_file(platform::ExecutableDir() + "\\test_platform_data_folders_test.exe"))
        << platform::ExecutableDir();
    for (const std::string& root : {platform::UserDataHome(), platform::MachineDataRoot()}) {
        EXPECT_TRUE(platform::FolderExists(root)) << root;
        // Roots never end in a separator, so callers can always append "\\" plus a name.
        EXPECT_NE(root.back(), '\\') << root;
    }
}
#else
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
    // Each case sets HOME and both XDG variables to the same value; a null value unsets the
    // variable.
    for (const auto& c : cases) {
        ScopedEnv home("HOME", c.home);
        ScopedEnv data("XDG_DATA_HOME", c.xdg);
        ScopedEnv config("XDG_CONFIG_HOME", c.xdg);
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        // For the relative case, "relative/dir" is ignored and HOME gives "/h/.local/share". With
        // HOME "/h/" the result is still "/h/.local/share", without a double slash.
        EXPECT_EQ(platform::UserDataHome(), c.data);
        EXPECT_EQ(platform::UserConfigHome(), c.config);
    }
}

TEST(DataFolders, FixedRootsAndTheExecutable) {
    EXPECT_EQ(platform::MachineDataRoot(), "/var/lib");
    // The kernel's link to the running executable is the reference the result is compared against.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(platform::ExecutableDir(), exe.parent_path().string());
}
#endif

TEST(DataFolders, TestSeamReplacesOnlyTheRootsGiven) {
    ScopedEnv data("XDG_DATA_HOME", "/real/data");
    platform::FolderRoots roots;
    // The trailing slash is trimmed, giving "/t/machine".
    roots.machineDataRoot = "/t/machine/";
    roots.executableDir = "";  // a root that cannot be had
    platform::SetFolderRootsForTest(roots);
    EXPECT_EQ(platform::MachineDataRoot(), "/t/machine");
    EXPECT_EQ(platform::ExecutableDir(), "");
    // The user data home was not overridden, so it still follows XDG_DATA_HOME as set above.
    EXPECT_EQ(platform::UserDataHome(), kRealUserData);
    platform::ClearFolderRootsForTest();
    // After the seam is cleared, the machine root is the real one again.
    EXPECT_EQ(platform::MachineDataRoot(), kRealMachineRoot);
}

TEST(DataFolders, CreateFolderMakesOneLevel) {
    testsupport::TempDir tmp;
    EXPECT_TRUE(platform::CreateFolder(tmp.file("a")));
    EXPECT_TRUE(platform::FolderExists(tmp.file("a")));
    // Creating a folder that already exists still counts as success.
    EXPECT_TRUE(platform::CreateFolder(tmp.file("a"))) << "an existing folder is fine";
    // A missing parent makes the call fail without creating anything, as the next check shows.
    EXPECT_FALSE(platform::CreateFolder(tmp.file("x/y"))) << "only one level";
    EXPECT_FALSE(platform::FolderExists(tmp.file("x")));

    tmp.write("file", "data");
    // A file in the way fails both the create and the existence check, and is not reported as
    // writable.
    EXPECT_FALSE(platform::CreateFolder(tmp.file("file"))) << "a file is not a folder";
    EXPECT_FALSE(platform::FolderExists(tmp.file("file")));
    EXPECT_FALSE(platform::FolderWritable(tmp.file("file")));
    EXPECT_TRUE(platform::FolderWritable(tmp.path()));
    // An empty path is refused.
    EXPECT_FALSE(platform::CreateFolder(""));
}

TEST(DataFolders, CreateFolderPathMakesPrivateLevels) {
    testsupport::TempDir tmp;
    const std::string deep = tmp.file("home/.local/share");
    // Unlike CreateFolder, every missing level of the path is created.
    ASSERT_TRUE(platform::CreateFolderPath(deep));
    EXPECT_TRUE(platform::FolderExists(deep));
#ifndef _WIN32
    struct stat st{};
    ASSERT_EQ(stat(tmp.file("home/.local").c_str(), &st), 0);
    // The levels created along the way are private to the owner: mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
    // A trailing slash on an existing path still succeeds.
    EXPECT_TRUE(platform::CreateFolderPath(deep + "/")) << "already there";

    tmp.write("blocker", "");
    // A file in the middle of the path makes the whole call fail.
    EXPECT_FALSE(platform::CreateFolderPath(tmp.file("blocker/sub")));
}

}  // namespace
