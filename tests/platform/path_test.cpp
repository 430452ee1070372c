// Paths in the system's own form.
#include "platform/path.h"

#include <gtest/gtest.h>

namespace {

TEST(Path, JoinPutsOneSeparatorBetweenFolderAndName) {
    const std::string sep(1, platform::kPathSeparator);
    struct Case {
        std::string folder;
        std::string expected;
    };
    // An empty folder gives the bare name, and a folder that already ends in the separator, or is
    // "/", gets no second one.
    const Case cases[] = {
        {"", "a.ini"},
        {"data", "data" + sep + "a.ini"},
        {"data" + sep, "data" + sep + "a.ini"},
        {"/", "/a.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(platform::JoinPath(c.folder, "a.ini"), c.expected);
    }
}

TEST(Path, NameStartsAfterTheLastSeparator) {
    EXPECT_EQ(platform::NameStart("a.hex"), 0u);
    // The name starts one past the last separator: in "/x/y/a.hex" that separator is at 4, so 5;
    // after a trailing separator the name is empty and starts at the end.
    EXPECT_EQ(platform::NameStart("/x/y/a.hex"), 5u);
    EXPECT_EQ(platform::NameStart("/x/y/"), 5u);
#ifdef _WIN32
    EXPECT_EQ(platform::NameStart("C:\\x/y\\a.hex"), 7u) << "both separators count on Windows";
#else
    EXPECT_EQ(platform::NameStart("x\\y/a\\b.hex"), 4u) << "a backslash is part of a name on POSIX";
#endif
}

}  // namespace
