// Atomic saves and guarded opens: what stands at the target name (devices,
// FIFOs, links, folders), temporaries left by killed saves, and the rules of
// a folder shared by a group of users. Device nodes are made with mknod in a
// private folder, so these tests run as root where they can.
//
// On Windows a name holds a file or a folder, a save keeps the read-only
// mark, and a file held open without delete sharing cannot be replaced;
// devices, FIFOs, links, owners and group-shared folders are POSIX's.
#include "platform/file_system.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

using platform::kFileFlagSharedFolder;
using platform::SaveFileAtomically;

// Counts every entry of the folder, whatever its type, so a test can tell that a save left no
// temporary behind; the loop variable is unused, only the number of steps counts.
std::size_t EntryCount(const std::string& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

#ifdef _WIN32

// Reads the Windows attribute bits of a UTF-8 path, widened first because the wide call takes
// UTF-16 names.
DWORD Attributes(const std::string& path) {
    return GetFileAttributesW(std::filesystem::u8path(path).wstring().c_str());
}

// A folder at the target name makes the save fail with EISDIR; the folder stays, and a count of
// one entry shows no temporary sits beside it.
TEST(SaveFileAtomically, RefusesAFolderAndLeavesNothingBehind) {
    testsupport::TempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("target")));
    int error = 0;
    EXPECT_FALSE(SaveFileAtomically(dir.file("target"), "new", 0, error));
    EXPECT_EQ(error, EISDIR);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("target")));
    EXPECT_EQ(EntryCount(dir.path()), 1u);
}

// The system refuses to replace a read-only file: the save takes the mark off
// for the rename and the new file has it again.
TEST(SaveFileAtomically, ReplacesAFileAndKeepsItsReadOnlyMark) {
    testsupport::TempDir dir;
    dir.write("plain", "old");
    dir.write("locked", "old");
    const std::wstring locked = std::filesystem::u8path(dir.file("locked")).wstring();
    ASSERT_TRUE(SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY));
    int error = 0;
    // "plain" has no mark and must come out without one, so the save does not put the mark on
    // every file it writes.
    ASSERT_TRUE(SaveFileAtomically(dir.file("plain"), "new", 0, error)) << error;
    EXPECT_EQ(dir.read("plain"), "new");
    EXPECT_FALSE(Attributes(dir.file("plain")) & FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(SaveFileAtomically(dir.file("locked"), "newer", 0, error)) << error;
    EXPECT_EQ(dir.read("locked"), "newer");
    EXPECT_TRUE(Attributes(dir.file("locked")) & FILE_ATTRIBUTE_READONLY);
    // An empty save to a name that does not exist yet creates an empty file.
    ASSERT_TRUE(SaveFileAtomically(dir.file("fresh"), "", 0, error));
    EXPECT_EQ(dir.read("fresh"), "");
    // Three entries (plain, locked and fresh) mean each save renamed or removed its temporary.
    EXPECT_EQ(EntryCount(dir.path()), 3u);
    // Takes the mark off again after the checks, leaving an ordinary file for cleanup.
    SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Another program reading the file without delete sharing keeps it from
// being replaced: the save fails whole, the old file and its reader are left
// as they were.
TEST(SaveFileAtomically, AReaderWithoutDeleteSharingKeepsTheOldFile) {
    testsupport::TempDir dir;
    dir.write("a.ini", "old");
    int error = 0;
    // The reader shares reading only, not deletion, and that is what blocks the replacing rename.
    const platform::FileHandle reader = platform::OpenFile(dir.file("a.ini"), platform::kGenericRead,
                                                           platform::kFileShareRead, platform::kOpenExisting, 0, error);
    ASSERT_NE(reader, platform::kNoFile);
    EXPECT_FALSE(SaveFileAtomically(dir.file("a.ini"), "new", 0, error));
    // Any nonzero code will do; the test checks only that the failure is reported.
    EXPECT_NE(error, 0);
    // The reader is closed before the checks so the file can be read back and saved again.
    platform::CloseFile(reader, error);
    EXPECT_EQ(dir.read("a.ini"), "old");
    EXPECT_EQ(EntryCount(dir.path()), 1u) << "no temporary left behind";
    // Once the reader is gone the same save succeeds, so the first failure came from the open
    // handle alone.
    ASSERT_TRUE(SaveFileAtomically(dir.file("a.ini"), "new", 0, error)) << error;
    EXPECT_EQ(dir.read("a.ini"), "new");
}

TEST(SaveFileAtomically, RemovesOnlyItsOwnStaleTemporaries) {
    testsupport::TempDir dir;
    // Stale names are the target name, a dot and exactly six letters or digits; each kept name
    // differs in one way: five characters, seven characters, another base name, a character that
    // is neither letter nor digit, or being held open.
    const std::string stale[] = {"a.ini.Ab3dE9", "a.ini.000000"};
    const std::string kept[] = {"a.ini.Ab3dE", "a.ini.Ab3dE9x", "b.ini.Ab3dE9", "a.ini.Ab-dE9", "a.ini.held00"};
    for (const auto& name : stale) dir.write(name, "left by a killed save");
    for (const auto& name : kept) dir.write(name, "not ours to remove");
    // A folder with a matching six-character suffix must survive too: only regular files count as
    // stale temporaries.
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("a.ini.fold00")));
    // A save still writing its temporary holds it open.
    int error = 0;
    // Held with write access and read sharing only, so it cannot be deleted while open; the save
    // must pass over it and still succeed.
    const platform::FileHandle held = platform::OpenFile(dir.file("a.ini.held00"), platform::kGenericWrite,
                                                         platform::kFileShareRead, platform::kOpenExisting, 0, error);
    ASSERT_NE(held, platform::kNoFile);

    ASSERT_TRUE(SaveFileAtomically(dir.file("a.ini"), "[S]\r\n", 0, error)) << error;
    for (const auto& name : stale) EXPECT_FALSE(dir.exists(name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(dir.exists(name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a.ini.fold00")));
    platform::CloseFile(held, error);
}

// Keeps the test listed on both platforms, with the reason it does not apply here.
TEST(SharedFolderTest, PosixOnly) {
    GTEST_SKIP() << "no group-shared sticky folders, links or file owners to guard against on Windows: "
                    "a folder's access list governs its files";
}

#else

// Ids to give files to when run as root; a second user is made as kOtherUser + 1 in the same
// group.
constexpr uid_t kOtherUser = 4242;
constexpr gid_t kGroup = 4243;

// lstat reports a link as a link rather than what it points to; 0 stands for a name that does not
// exist.
mode_t TypeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Each case builds its target in a fresh folder, then checks that the save fails with the expected
// code, that the name keeps its type and that the entry count has not grown.
TEST(SaveFileAtomically, RefusesWhatIsNotARegularFile) {
    const bool root = geteuid() == 0;
    struct Case {
        const char* what;
        int error;
    };
    const Case cases[] = {
        {"chardev", EINVAL}, {"fifo", EINVAL}, {"folder", EISDIR}, {"dangling", EINVAL}, {"link-to-fifo", EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string target = dir.file("target");
        const std::string what = c.what;
        if (what == "chardev") {
            // Making a device node needs root, so without it the character-device case is skipped.
            if (!root) continue;
            ASSERT_EQ(mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);  // a /dev/zero of our own
        } else if (what == "fifo") {
            ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
        } else if (what == "folder") {
            ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        } else if (what == "dangling") {
            ASSERT_EQ(symlink("nowhere", target.c_str()), 0);
        } else {
            // For link-to-fifo the target is a link to a FIFO in the same folder, so following the
            // link must not let the save through either.
            ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
            ASSERT_EQ(symlink("fifo", target.c_str()), 0);
        }
        const mode_t before = TypeOf(target);
        const std::size_t entries = EntryCount(dir.path());
        int error = 0;
        EXPECT_FALSE(SaveFileAtomically(target, "new", 0, error));
        EXPECT_EQ(error, c.error);
        // A refused save must not have put a regular file in place of the odd one.
        EXPECT_EQ(TypeOf(target), before);
        EXPECT_EQ(EntryCount(dir.path()), entries);  // no temporary left behind
    }
}

// Saving through a link writes the file it points to: the link stays a link, and the new file
// takes the old one's permissions, here 0640 set beforehand.
TEST(SaveFileAtomically, ReplacesARegularFileAndFollowsALinkToOne) {
    testsupport::TempDir dir;
    dir.write("real", "old");
    ASSERT_EQ(chmod(dir.file("real").c_str(), 0640), 0);
    ASSERT_EQ(symlink("real", dir.file("link").c_str()), 0);
    int error = 0;
    ASSERT_TRUE(SaveFileAtomically(dir.file("link"), "new", 0, error)) << error;
    EXPECT_EQ(TypeOf(dir.file("link")), static_cast<mode_t>(S_IFLNK));
    EXPECT_EQ(dir.read("real"), "new");
    struct stat st {};
    ASSERT_EQ(stat(dir.file("real").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the old file's permissions
    ASSERT_TRUE(SaveFileAtomically(dir.file("fresh"), "", 0, error));
    EXPECT_EQ(dir.read("fresh"), "");
}

// Same as the Windows version, plus entries a POSIX save must also pass over: a FIFO and a link
// with matching suffixes and, as root, another user's file.
TEST(SaveFileAtomically, RemovesOnlyItsOwnStaleTemporaries) {
    testsupport::TempDir dir;
    const std::string stale[] = {"a.ini.Ab3dE9", "a.ini.000000"};
    const std::string kept[] = {"a.ini.Ab3dE", "a.ini.Ab3dE9x", "b.ini.Ab3dE9", "a.ini.Ab-dE9", "a.ini.held00"};
    for (const auto& name : stale) dir.write(name, "left by a killed save");
    for (const auto& name : kept) dir.write(name, "not ours to remove");
    ASSERT_EQ(mkfifo(dir.file("a.ini.fifo00").c_str(), 0644), 0);
    // The link points at a kept file, so removing it could look like removing that file.
    ASSERT_EQ(symlink("a.ini.Ab3dE", dir.file("a.ini.link00").c_str()), 0);
    // Giving a file to another user needs root; without it this case is left out.
    if (geteuid() == 0) {
        dir.write("a.ini.other0", "another user's");
        ASSERT_EQ(chown(dir.file("a.ini.other0").c_str(), kOtherUser, kGroup), 0);
    }
    // A save still writing its temporary holds it open.
    int error = 0;
    const platform::FileHandle held = platform::OpenFile(dir.file("a.ini.held00"), platform::kGenericWrite,
                                                         platform::kFileShareRead, platform::kOpenExisting, 0, error);
    ASSERT_NE(held, platform::kNoFile);

    ASSERT_TRUE(SaveFileAtomically(dir.file("a.ini"), "[S]\r\n", 0, error)) << error;
    for (const auto& name : stale) EXPECT_FALSE(dir.exists(name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(dir.exists(name)) << name;
    EXPECT_EQ(TypeOf(dir.file("a.ini.fifo00")), static_cast<mode_t>(S_IFIFO));
    EXPECT_EQ(TypeOf(dir.file("a.ini.link00")), static_cast<mode_t>(S_IFLNK));
    if (geteuid() == 0) {
        EXPECT_TRUE(dir.exists("a.ini.other0"));
    }
    platform::CloseFile(held, error);
}

// A folder like the updater's machine-wide one: group-writable, set-group-id
// and sticky.
class SharedFolderTest : public ::testing::Test {
protected:
    // mkdir's mode is reduced by the umask and may not set the special bits, so chmod sets 03775
    // exactly: rwxrwxr-x plus set-group-id (02000) and sticky (01000).
    void SetUp() override {
        shared = dir.file("Dunmeral");
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chmod(shared.c_str(), 03775), 0);
    }
    // Builds a path inside the shared folder.
    std::string in(const std::string& name) const { return shared + "/" + name; }

    testsupport::TempDir dir;
    std::string shared;
};

TEST_F(SharedFolderTest, LinksAreRefusedAndNewFilesAreGroupWritable) {
    // The plain temporary folder lacks the group-shared, sticky mode, so FolderShared tells the
    // two apart.
    ASSERT_TRUE(platform::FolderShared(shared));
    EXPECT_FALSE(platform::FolderShared(dir.path()));
    dir.write("victim", "root's own file");
    // Both names in the shared folder are links to a file outside it; with the shared flag neither
    // an open nor a save may follow them.
    ASSERT_EQ(symlink(dir.file("victim").c_str(), in("Fenk.log").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("victim").c_str(), in("Dunmeral.ini").c_str()), 0);
    int error = 0;
    EXPECT_EQ(platform::OpenFile(in("Fenk.log"), platform::kFileAppendData, platform::kFileShareRead,
                                 platform::kOpenAlways, kFileFlagSharedFolder, error),
              platform::kNoFile);
    EXPECT_EQ(error, ELOOP);
    EXPECT_FALSE(SaveFileAtomically(in("Dunmeral.ini"), "[Port]\r\n", kFileFlagSharedFolder, error));
    EXPECT_EQ(error, ELOOP);
    // victim unchanged and the name still a link show nothing was written through it or put in its
    // place.
    EXPECT_EQ(dir.read("victim"), "root's own file");
    EXPECT_EQ(TypeOf(in("Dunmeral.ini")), static_cast<mode_t>(S_IFLNK));

    // Under umask 022 a file created with 0666 would come out 0644; the shared flag must still
    // give 0664 so the group can write.
    const mode_t oldMask = umask(022);
    ASSERT_TRUE(SaveFileAtomically(in("new.ini"), "x", kFileFlagSharedFolder, error)) << error;
    const platform::FileHandle log = platform::OpenFile(in("new.log"), platform::kFileAppendData, platform::kFileShareRead,
                                                        platform::kOpenAlways, kFileFlagSharedFolder, error);
    // The mask is put back before the assertions, since a failing ASSERT returns from the test and
    // would leave 022 set.
    umask(oldMask);
    ASSERT_NE(log, platform::kNoFile);
    platform::CloseFile(log, error);
    // Both ways of making a file, the atomic save and the append open, must give 0664.
    for (const char* name : {"new.ini", "new.log"}) {
        struct stat st {};
        ASSERT_EQ(stat(in(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0664u) << name;
    }
}

// Run as root, so the refusals below come from the flag's own rule, not from permissions.
TEST_F(SharedFolderTest, TheSuperuserLeavesOtherUsersFilesAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    dir.write("Dunmeral/Dunmeral.ini", "[Port]\r\nTcpAdr=10.0.0.66\r\n");
    // The file now belongs to another user in the folder's group.
    ASSERT_EQ(chown(in("Dunmeral.ini").c_str(), kOtherUser, kGroup), 0);
    int error = 0;
    EXPECT_EQ(platform::OpenFile(in("Dunmeral.ini"), platform::kGenericRead, platform::kFileShareRead,
                                 platform::kOpenExisting, kFileFlagSharedFolder, error),
              platform::kNoFile);
    // With the shared flag even reading is refused, with EPERM, and the save the same way.
    EXPECT_EQ(error, EPERM);
    EXPECT_FALSE(SaveFileAtomically(in("Dunmeral.ini"), "[Port]\r\n", kFileFlagSharedFolder, error));
    EXPECT_EQ(error, EPERM);
    // Without the flag (a file the user named) nothing is refused.
    const platform::FileHandle plain = platform::OpenFile(in("Dunmeral.ini"), platform::kGenericRead,
                                                          platform::kFileShareRead, platform::kOpenExisting, 0, error);
    EXPECT_NE(plain, platform::kNoFile);
    platform::CloseFile(plain, error);
}

// A library's own opens by name (SQLite's journal files) under the same rules,
// checked on the descriptor the call returns.
TEST_F(SharedFolderTest, ALibrarysOpensKeepTheRules) {
    // Three traps in the shared folder: a link to a file outside, a FIFO, and, as root, a file
    // owned by another user.
    dir.write("victim", "root's own file");
    ASSERT_EQ(symlink(dir.file("victim").c_str(), in("journal.sqlite-wal").c_str()), 0);
    ASSERT_EQ(mkfifo(in("journal.sqlite-shm").c_str(), 0666), 0);
    dir.write("Dunmeral/theirs.sqlite", "x");
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(in("theirs.sqlite").c_str(), kOtherUser, kGroup), 0);
    }
    struct Case {
        std::string name;
        int flags;
        int error;  // 0: opened
    };
    const Case cases[] = {
        {in("journal.sqlite-wal"), O_RDWR | O_CREAT, ELOOP},
        {in("journal.sqlite-shm"), O_RDWR | O_CREAT, EINVAL},
        {in("theirs.sqlite"), O_RDWR, root ? EPERM : 0},
        {in("journal.sqlite"), O_RDWR | O_CREAT, 0},
        {shared, O_RDONLY, 0},  // the folder, to sync it
        {dir.file("link-elsewhere"), O_RDONLY, 0},
    };
    // The link outside the shared folder only has to exist when the loop runs; the rules hold
    // inside the shared folder, so this one opens.
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("link-elsewhere").c_str()), 0);
    const mode_t oldMask = umask(022);
    for (const Case& c : cases) {
        // errno is cleared so a value left from an earlier call cannot pass for the expected code.
        errno = 0;
        const int fd = platform::OpenForLibrary(c.name.c_str(), c.flags, 0644);
        // errno is read only when no descriptor came back; a success counts as 0.
        EXPECT_EQ(fd < 0 ? errno : 0, c.error) << c.name;
        if (fd >= 0) close(fd);
    }
    umask(oldMask);
    EXPECT_EQ(dir.read("victim"), "root's own file");
    struct stat st {};
    ASSERT_EQ(stat(in("journal.sqlite").c_str(), &st), 0);
    // 0664 under umask 022 shows the library's create also gets group write.
    EXPECT_EQ(st.st_mode & 0777, 0664u) << "the group writes the shared journal too";
}

// Another member of the group may not replace a file it does not own in the
// sticky folder, but may write into it: the save rewrites it in place.
TEST_F(SharedFolderTest, AGroupMemberSavesAnotherMembersFileInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    // The folder belongs to root and the group, so the child, owning neither folder nor file, may
    // not replace the file in the sticky folder.
    ASSERT_EQ(chown(shared.c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);  // the other users pass through
    dir.write("Dunmeral/Dunmeral.ini", "[Port]\r\nType=1\r\nTimeout=200\r\n");
    ASSERT_EQ(chown(in("Dunmeral.ini").c_str(), kOtherUser, kGroup), 0);
    // Group write on the file is what lets the other member rewrite it in place.
    ASSERT_EQ(chmod(in("Dunmeral.ini").c_str(), 0664), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Group first, because after setuid the child could no longer change it; the new user is
        // neither root nor the file's owner, and exit 2 marks a failed switch.
        if (setgid(kGroup) != 0 || setuid(kOtherUser + 1) != 0) _exit(2);
        int error = 0;
        // Exit 0 on success, otherwise 10 plus the error modulo 100, so EPERM (1) exits 11 and the
        // code can be read from the status.
        _exit(SaveFileAtomically(in("Dunmeral.ini"), "[Port]\r\nType=2\r\n", kFileFlagSharedFolder, error) ? 0 : 10 + error % 100);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir.read("Dunmeral/Dunmeral.ini"), "[Port]\r\nType=2\r\n");
    struct stat st {};
    ASSERT_EQ(stat(in("Dunmeral.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUser);  // still the first user's file
    // A single entry means the file was rewritten in place and no temporary was left.
    EXPECT_EQ(EntryCount(shared), 1u);
}

#endif

}  // namespace
