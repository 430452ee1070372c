// What the fuzz targets share: a private scratch folder for targets that must
// go through real files, and a loud stop when a property does not hold.
#pragma once
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

// Stops the run so libFuzzer records the input: an abort is a finding like
// any crash or sanitizer report.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

inline void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

// One folder per process under $TMPDIR, else in memory when the system
// offers it (a target that saves settings syncs every file, which costs
// little there), else under /tmp; removed with its files when the process
// ends normally (scripts/fuzz.sh points TMPDIR at a folder it removes, for
// the runs that end in a finding).
class ScratchFolder {
public:
    static const std::string& Path() {
        static ScratchFolder folder;
        return folder.path_;
    }
    static std::string File(const std::string& name) { return Path() + "/" + name; }

private:
    ScratchFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp && *tmp ? tmp : "/dev/shm";
        if (access(base.c_str(), W_OK) != 0) base = "/tmp";
        std::string pattern = base + "/brenvolt-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) Fail("cannot create a scratch folder");
        path_ = pattern;
    }
    ~ScratchFolder() {
        // Flat folder: the targets create no subfolders.
        if (DIR* dir = opendir(path_.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    unlink((path_ + "/" + entry->d_name).c_str());
            }
            closedir(dir);
        }
        rmdir(path_.c_str());
    }
    std::string path_;
};

// Replaces `path` with exactly these bytes.
inline void WriteFile(const std::string& path, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) Fail("cannot write a scratch file");
    if (size > 0 && std::fwrite(data, 1, size, f) != size) Fail("short write of a scratch file");
    if (std::fclose(f) != 0) Fail("cannot close a scratch file");
}

inline std::string ReadFile(const std::string& path) {
    std::string bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

}  // namespace fuzz
