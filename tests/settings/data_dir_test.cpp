/*
 * Tests settings::GetDataDir, which returns a data folder path ending in a separator and creates
 * the folder when it can. Each test builds a temporary tree and points the platform folder roots
 * into it through ScopedFolderRoots. The preference traced here is the machine-wide folder under
 * lib when asked for and usable, then the per-user folder under share, then the executable's bin
 * folder. Roots edited in a test take effect only after Apply, and the superuser case also records
 * why it moved in SettingsNotes.
 */
#include "settings/data_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/data_folders.h"
#include "settings/settings_notes.h"
#include "support/folder_roots.h"
#include "support/temp_dir.h"

namespace {

class GetDataDirTest : public ::testing::Test {
protected:
    // Tests that keep the default roots never call it.
    void Apply() { folders.Apply(); }

    testsupport::TempDir tmp;
    // Declared after tmp, so it is built from tmp's path and destroyed before tmp.
    testsupport::ScopedFolderRoots folders{tmp.path()};
    platform::FolderRoots& roots = folders.roots;
};

TEST_F(GetDataDirTest, PerUserFolderIsCreatedWithItsParents) {
    roots.userDataHome = tmp.file("home/.local/share");
    Apply();
    const std::string dir = settings::GetDataDir("Brenvolt", settings::DataFolderKind::PerUser);
    EXPECT_EQ(dir, tmp.file("home/.local/share/Brenvolt/"));
    EXPECT_TRUE(platform::FolderExists(dir));
    // A per-user request never creates the machine-wide folder.
    EXPECT_FALSE(platform::FolderExists(tmp.file("lib/Brenvolt")));
    EXPECT_EQ(settings::GetDataDir("Brenvolt", settings::DataFolderKind::PerUser), dir) << "an existing folder is reused";
}

TEST_F(GetDataDirTest, MachineWideFolderWhenItCanBeMade) {
    const std::string dir = settings::GetDataDir("Dunmeral", settings::DataFolderKind::MachineWide);
    EXPECT_EQ(dir, tmp.file("lib/Dunmeral/"));
    EXPECT_TRUE(platform::FolderExists(dir));
    // A machine-wide success leaves the per-user root uncreated.
    EXPECT_FALSE(platform::FolderExists(tmp.file("share")));
}

TEST_F(GetDataDirTest, MachineWideFallsBackToPerUserWhenItCannotBeMade) {
    // The machine root is a plain file: no folder can be made below it, even
    // for a process with every permission.
    tmp.write("libfile", "");
    roots.machineDataRoot = tmp.file("libfile");
    Apply();
    EXPECT_EQ(settings::GetDataDir("Dunmeral", settings::DataFolderKind::MachineWide), tmp.file("share/Dunmeral/"));
}

TEST_F(GetDataDirTest, MachineWideFallsBackWhenTheFolderIsReadOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "a folder's read-only attribute does not stop new files on Windows; its access list "
                    "does, and Wine keeps none";
#else
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind this process";
    // An existing folder that cannot be written is refused, so the per-user folder is used.
    ASSERT_EQ(mkdir(tmp.file("lib/Dunmeral").c_str(), 0555), 0);
    EXPECT_EQ(settings::GetDataDir("Dunmeral", settings::DataFolderKind::MachineWide), tmp.file("share/Dunmeral/"));
    // Making lib read-only covers a folder that does not yet exist and cannot be created.
    ASSERT_EQ(chmod(tmp.file("lib").c_str(), 0555), 0);
    EXPECT_EQ(settings::GetDataDir("Other", settings::DataFolderKind::MachineWide), tmp.file("share/Other/"));
#endif
}

TEST_F(GetDataDirTest, ExecutableFolderIsTheLastResort) {
    struct Case {
        const char* what;
        settings::DataFolderKind kind;
        bool userRootMissing;  // else the per-user root is blocked by a file
    } cases[] = {
        {"per user, no root", settings::DataFolderKind::PerUser, true},
        {"per user, blocked", settings::DataFolderKind::PerUser, false},
        {"machine-wide, both blocked", settings::DataFolderKind::MachineWide, false},
    };
    tmp.write("blocker", "");
    tmp.write("libfile", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty userDataHome leaves no per-user root; a path below a plain file can never be
        // created.
        roots.userDataHome = c.userRootMissing ? std::string() : tmp.file("blocker/share");
        roots.machineDataRoot = tmp.file("libfile");
        Apply();
        // Every case ends in bin/, whichever kind was asked for.
        EXPECT_EQ(settings::GetDataDir("Brenvolt", c.kind), tmp.file("bin/"));
    }
}

TEST_F(GetDataDirTest, ASubFolderNameTakenByAFileIsNotUsed) {
    ASSERT_TRUE(platform::CreateFolder(tmp.file("share")));
    tmp.write("share/Brenvolt", "not a folder");
    // The per-user name is taken by a file, so GetDataDir skips to bin/ instead of using or
    // replacing that file.
    EXPECT_EQ(settings::GetDataDir("Brenvolt", settings::DataFolderKind::PerUser), tmp.file("bin/"));
}

// Run as root, the shared folder is left when it holds anything another user
// could have planted or written (their settings, a link, a FIFO): the per-user
// folder is used, and a settings note says why.
TEST_F(GetDataDirTest, TheSuperuserLeavesASharedFolderWithOtherUsersFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "no superuser on Windows: an elevated program keeps the shared folder";
#else
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // 03775 adds setgid and the sticky bit to rwxrwxr-x.
    ASSERT_EQ(mkdir(tmp.file("lib/Dunmeral").c_str(), 03775), 0);
    tmp.write("lib/Dunmeral/Fenk.log", "root's log");
    // A folder holding only root's own regular file is kept, and no note is written.
    EXPECT_EQ(settings::GetDataDir("Dunmeral", settings::DataFolderKind::MachineWide), tmp.file("lib/Dunmeral/"));
    EXPECT_TRUE(settings::SettingsNotes().empty());

    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
    };
    const Case cases[] = {
        {"another user's file", [&](const std::string& path) {
             tmp.write("lib/Dunmeral/Dunmeral.ini", "[Port]\r\nTcpAdr=10.6.6.6\r\n");
             // The file is written as root and then handed to uid 4242, so the process no longer
             // owns it.
             ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0);
         }},
        {"a link", [&](const std::string& path) { ASSERT_EQ(symlink("/etc/passwd", path.c_str()), 0); }},
        {"a FIFO", [&](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Notes pile up across calls, so each case starts with none and expects exactly one.
        settings::ClearSettingsNotes();
        const std::string path = tmp.file("lib/Dunmeral/Dunmeral.ini");
        c.plant(path);
        EXPECT_EQ(settings::GetDataDir("Dunmeral", settings::DataFolderKind::MachineWide), tmp.file("share/Dunmeral/"));
        ASSERT_EQ(settings::SettingsNotes().size(), 1u);
        EXPECT_NE(settings::SettingsNotes()[0].find(path), std::string::npos) << settings::SettingsNotes()[0];
        EXPECT_NE(settings::SettingsNotes()[0].find(tmp.file("share/Dunmeral/")), std::string::npos);
        // Removing the planted entry restores the folder before the next case.
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    // Leaves no notes behind for later tests in the same process.
    settings::ClearSettingsNotes();
#endif
}

}  // namespace
