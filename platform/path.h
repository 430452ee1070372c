// File paths in the system's own form: the separator the system writes
// ('\' on Windows, '/' elsewhere), and the ones it accepts when reading a path
// ('/' as well on Windows).
#pragma once
#include <string>
#include <string_view>

namespace platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

inline bool IsPathSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// `folder` and `name` with exactly the separators between them that are
// needed: none when `folder` is empty or already ends in one.
inline std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && !IsPathSeparator(path.back())) path += kPathSeparator;
    path += name;
    return path;
}

// Where the last part of `path` (the file's own name) starts.
inline std::size_t NameStart(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i)
        if (IsPathSeparator(path[i - 1])) return i;
    return 0;
}

}  // namespace platform
