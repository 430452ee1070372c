// The INI store: how a file becomes a model, how the model is written back
// byte for byte, the typed reads and writes, and the atomic save.
#include "settings/ini_document.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <climits>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fake_form.h"
#include "support/temp_dir.h"

namespace {

// The model as text: "[name]" per section, "<key>=<value>" per parameter,
// with "-" standing for a text that is not set.
std::string Dump(const settings::IniDocument& ini) {
    // Set texts are wrapped in angle brackets and an unset (null) one prints as a bare dash, so an
    // empty-but-present value and a missing one differ in the expected models.
    auto text = [](const char* s) { return s ? "<" + std::string(s) + ">" : std::string("-"); };
    std::string out;
    for (int i = 0; i < ini.SectionCount(); ++i) {
        const settings::IniSection* section = ini.GetSection(i);
        out += "[" + section->name + "]\n";
        for (int j = 0; j < section->ParamCount(); ++j) {
            const settings::IniParam* param = section->GetParam(j);
            out += text(param->GetName()) + "=" + text(param->GetValue()) + "\n";
        }
    }
    return out;
}

// The document is declared after the folder, so it is destroyed first. Since it was only loaded,
// it writes nothing back before the folder goes.
std::string LoadDump(const std::string& bytes) {
    testsupport::TempDir dir;
    dir.write("s.ini", bytes);
    settings::IniDocument ini(dir.file("s.ini"));
    return Dump(ini);
}

std::set<std::string> FolderEntries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

#ifndef _WIN32
// Keeps only the permission bits; if stat fails, the zero-filled struct gives 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}
#endif

testsupport::FakeForm Form(int left, int top, int width, int height) {
    testsupport::FakeForm form;
    form.left = left;
    form.top = top;
    form.width = width;
    form.height = height;
    return form;
}

// The reference file has CRLF endings and serves both as loader input and as the exact output a
// fresh document must write.
const std::string kExample = "[Port]\r\nComPort=3\r\nType=1\r\n[SETUP]\r\nSlave=1\r\n";

// A settings file larger than the limit is neither read nor overwritten,
// whatever the program writes; one at the limit is read.
TEST(IniDocument, OversizedFilesAreRefusedAndKept) {
    testsupport::TempDir dir;
    std::string big = "[Port]\r\nType=2\r\n";
    // Pads with ';' to one byte over kMaxFileSize; the second file is padded to exactly the limit,
    // which is still read.
    big += std::string(settings::IniDocument::kMaxFileSize + 1 - big.size(), ';');
    dir.write("big.ini", big);
    std::string atLimit = "[Port]\r\nType=2\r\n";
    atLimit += std::string(settings::IniDocument::kMaxFileSize - atLimit.size(), ';');
    dir.write("limit.ini", atLimit);
    {
        settings::IniDocument ini(dir.file("big.ini"));
        EXPECT_EQ(ini.SectionCount(), 0);
        // keepFile marks that the file on disk must not be replaced, so although the write below
        // changes the model, Save refuses.
        EXPECT_TRUE(ini.keepFile);
        ASSERT_EQ(ini.notes.size(), 1u);
        EXPECT_NE(ini.notes[0].find("больше 1 МБ"), std::string::npos);
        ini.WriteInteger("Port", "Type", 1);
        EXPECT_FALSE(ini.Save());
    }  // and the destructor's save leaves it too
    EXPECT_EQ(dir.read("big.ini"), big);
    settings::IniDocument limit(dir.file("limit.ini"));
    EXPECT_EQ(limit.ReadInteger("Port", "Type", 0), 2);
    EXPECT_FALSE(limit.keepFile);
}

// A byte-order mark before the first header no longer hides that section,
// and stays on saving.
TEST(IniDocument, Utf8ByteOrderMarkIsReadAndKept) {
    testsupport::TempDir dir;
    // The three bytes before '[' are the UTF-8 byte-order mark.
    dir.write("s.ini", "\xEF\xBB\xBF[Port]\r\nType=2\r\n[SETUP]\r\nSlave=5\r\n");
    {
        settings::IniDocument ini(dir.file("s.ini"));
        EXPECT_EQ(ini.ReadInteger("Port", "Type", 0), 2);
        // The changed value makes the destructor save, and that save must put the mark back in
        // front.
        ini.WriteInteger("SETUP", "Slave", 6);
    }
    EXPECT_EQ(dir.read("s.ini"), "\xEF\xBB\xBF[Port]\r\nType=2\r\n[SETUP]\r\nSlave=6\r\n");
}

std::string Utf16(const std::u16string& text, bool bigEndian) {
    // The byte-order mark for the chosen order comes first. Then each 16-bit unit follows, high
    // byte first for big-endian and low byte first otherwise. Characters above U+FFFF already
    // arrive as two surrogate units.
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return bytes;
}

// A UTF-16 file (Notepad's "Unicode") is read; before it is replaced by the
// UTF-8 the program writes, the original is kept beside it and the user told.
// An existing backup is never overwritten.
TEST(IniDocument, Utf16FilesAreReadAndBackedUpBeforeTheyAreReplaced) {
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        testsupport::TempDir dir;
        const std::string original = Utf16(u"[Skin]\r\nSkinName=Зима \U0001F600\r\n[Port]\r\nType=1\r\n", bigEndian);
        dir.write("B.ini", original);
        // A backup under the plain name already exists, so the document must pick the numbered
        // name .utf16.1.bak and leave this one as it is.
        dir.write("B.ini.utf16.bak", "an older backup");
        {
            settings::IniDocument ini(dir.file("B.ini"));
            EXPECT_EQ(ini.ReadString("Skin", "SkinName", ""), "Зима \U0001F600");
            EXPECT_EQ(ini.ReadInteger("Port", "Type", 0), 1);
            ASSERT_EQ(ini.notes.size(), 1u);
            // The note has to name the backup's full path.
            EXPECT_NE(ini.notes[0].find(dir.file("B.ini.utf16.1.bak")), std::string::npos) << ini.notes[0];
            EXPECT_EQ(dir.read("B.ini.utf16.1.bak"), original);
            ini.WriteInteger("Port", "Type", 2);
        }
        // The rewritten file is UTF-8 with no byte-order mark, and the non-ASCII text and the
        // emoji survive the conversion.
        EXPECT_EQ(dir.read("B.ini"), "[Skin]\r\nSkinName=Зима \U0001F600\r\n[Port]\r\nType=2\r\n");
        EXPECT_EQ(dir.read("B.ini.utf16.bak"), "an older backup");
        EXPECT_EQ(dir.read("B.ini.utf16.1.bak"), original);
    }
}

// A settings file that is a FIFO neither blocks the load nor is replaced.
TEST(IniDocument, AFifoIsNotReadNorReplaced) {
#ifdef _WIN32
    GTEST_SKIP() << "no FIFOs on Windows";
#else
    testsupport::TempDir dir;
    // Opening a FIFO for reading would wait for a writer. The document must notice that the path
    // is not a regular file and neither read it nor rename over it.
    ASSERT_EQ(mkfifo(dir.file("s.ini").c_str(), 0644), 0);
    {
        settings::IniDocument ini(dir.file("s.ini"));
        ini.WriteInteger("Port", "Type", 1);
        EXPECT_FALSE(ini.Save());
        ASSERT_FALSE(ini.notes.empty());
        EXPECT_NE(ini.notes.back().find("Не удалось сохранить файл настроек"), std::string::npos);
    }
    struct stat st {};
    // lstat neither follows nor opens the path, so it checks that the FIFO itself is still in
    // place.
    ASSERT_EQ(lstat(dir.file("s.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
#endif
}

}  // namespace

TEST(TFastIniFileLoad, LinesBecomeTheModelTheRulesDescribe) {
    // 1 + 9 + 1 + 1013 = 1024 characters, exactly one line's limit. The appended "c=" and 474 d
    // make a 1500-character line, which splits after character 1024, so the rest parses as a line
    // of its own.
    const std::string line1024 = "k" + std::string(9, 'a') + "=" + std::string(1013, 'b');
    struct Case {
        const char* what;
        std::string bytes;
        std::string model;
    };
    // In "CR alone", dropping the CRs leaves "[A]k=1" as one header line whose tail is ignored, so
    // no key is added. In the zero-byte case the explicit length 23 keeps the embedded zeros: "ke"
    // has no '=' and is dropped, and "ab\0cd" is cut to "ab".
    const Case cases[] = {
        {"the example", kExample, "[Port]\n<ComPort>=<3>\n<Type>=<1>\n[SETUP]\n<Slave>=<1>\n"},
        {"LF only, last line without LF", "[A]\nk=1\nj=2", "[A]\n<k>=<1>\n<j>=<2>\n"},
        {"header case and inner spaces kept", "[setup]\n[ My Sec ]\n", "[setup]\n[ My Sec ]\n"},
        {"leading spaces before a header", "   [A]\n  k=1\n", "[A]\n<k>=<1>\n"},
        {"text after the closing bracket ignored", "[A] x=1 ]\nk=v\n", "[A]\n<k>=<v>\n"},
        {"broken headers neither open nor end a section", "[A]\nk=1\n[B=2\nm=2\n[]\nn=3\n",
         "[A]\n<k>=<1>\n<m>=<2>\n<n>=<3>\n"},
        {"lines before the first header dropped", "k=1\n[x=1\n[A]\nj=2\n", "[A]\n<j>=<2>\n"},
        {"spaces around '=' ", "[A]\n  key = 12  \n", "[A]\n<key>=< 12>\n"},
        {"value ends right after '='", "[A]\nkey=\n", "[A]\n<key>=-\n"},
        {"value of spaces kept as one space", "[A]\nkey=    \n", "[A]\n<key>=< >\n"},
        {"a tab is part of the key", "[A]\n\tkey=1\t\n", "[A]\n<\tkey>=<1\t>\n"},
        {"'=' first, and no '=', dropped", "[A]\n=x\n  =y\nplain\n", "[A]\n"},
        {"value keeps later '=' and quotes", "[A]\nk=\"a=b\"\n", "[A]\n<k>=<\"a=b\">\n"},
        {"no comment syntax", "[A]\n;c=1\n#d=2\n; note\n", "[A]\n<;c>=<1>\n<#d>=<2>\n"},
        {"duplicates kept in order", "[A]\nComPort=1\nComPort=2\n[a]\nx=1\n",
         "[A]\n<ComPort>=<1>\n<ComPort>=<2>\n[a]\n<x>=<1>\n"},
        {"CR dropped wherever it stands", "[A]\r\nk=a\rb\r\r\n", "[A]\n<k>=<ab>\n"},
        {"CR alone ends no line", "[B]\n[A]\rk=1\r", "[B]\n[A]\n"},
        {"zero byte ends the line's text", std::string("[A]\nke\0y=1\nk=ab\0cd\nz=2\n", 23),
         "[A]\n<k>=<ab>\n<z>=<2>\n"},
        {"1500 characters: 1024, then the rest as a line", "[A]\n" + line1024 + "c=" + std::string(474, 'd'),
         "[A]\n<kaaaaaaaaa>=<" + std::string(1013, 'b') + ">\n<c>=<" + std::string(474, 'd') + ">\n"},
        {"empty file", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LoadDump(c.bytes), c.model);
    }
}

TEST(TFastIniFileLoad, BinaryGarbageLoadsAndWritesBackStably) {
    std::string allBytes;
    for (int round = 0; round < 8; ++round)
        for (int b = 0; b < 256; ++b) allBytes += static_cast<char>((b * 37 + round) & 0xFF);
    std::string noise;
    std::uint32_t x = 12345;
    for (int i = 0; i < 65536; ++i) {
        // A fixed-seed linear congruential step, so the noise is the same on every run.
        x = x * 1664525u + 1013904223u;
        // Plenty of the bytes that matter to the parser.
        static const char kHot[] = "[]= \r\n\0\t;#ab";
        // When the top byte is below 128, about half the time, a byte from kHot is taken. The
        // array's 13 entries include its terminating zero.
        noise += (x >> 24) < 128 ? kHot[(x >> 8) % 13] : static_cast<char>(x >> 16);
    }
    // The third input opens with a header longer than the 1024-character line limit.
    for (const std::string& bytes : {allBytes, noise, "[" + std::string(1500, 'x') + "]\n" + noise}) {
        testsupport::TempDir dir;
        dir.write("g.ini", bytes);
        std::string model, saved;
        {
            settings::IniDocument ini(dir.file("g.ini"));
            model = Dump(ini);
            // Loading alone never marks the document modified, whatever the bytes.
            EXPECT_FALSE(ini.modified);
            ASSERT_TRUE(ini.Save());
            saved = dir.read("g.ini");
        }
        // What was written reads back as the same model and writes the same bytes.
        settings::IniDocument again(dir.file("g.ini"));
        EXPECT_EQ(Dump(again), model);
        ASSERT_TRUE(again.Save());
        EXPECT_EQ(dir.read("g.ini"), saved);
    }
}

TEST(TFastIniFileLoad, MissingFileGivesAnEmptyStoreAndAnEmptyFile) {
    testsupport::TempDir dir;
    {
        settings::IniDocument ini(dir.file("new.ini"));
        EXPECT_EQ(ini.SectionCount(), 0);
        // Loading a missing file creates it empty.
        EXPECT_TRUE(dir.exists("new.ini"));
        EXPECT_EQ(ini.ReadInteger("Port", "ComPort", 7), 7);
        EXPECT_EQ(ini.ReadString("Port", "Name", "def"), "def");
        EXPECT_FALSE(ini.modified);
        ini.WriteString("Port", "Name", "x");
        ASSERT_TRUE(ini.Save());
    }
    EXPECT_EQ(dir.read("new.ini"), "[Port]\r\nName=x\r\n");
}

TEST(TFastIniFileLoad, UnopenablePathsGiveAnEmptyStore) {
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir.file("folder.ini"));
    // A folder in place of the file, a path under a folder that does not exist, and an empty path
    // each load as an empty store.
    for (const std::string& path : {dir.file("folder.ini"), dir.file("no/such/folder.ini"), std::string()}) {
        SCOPED_TRACE(path);
        settings::IniDocument ini(path);
        EXPECT_EQ(ini.SectionCount(), 0);
        EXPECT_FALSE(ini.modified);
        EXPECT_EQ(ini.ReadInteger("A", "k", 5), 5);
    }
    // Loading neither replaces the folder nor creates missing parent folders.
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder.ini")));
    EXPECT_FALSE(dir.exists("no"));
}

TEST(TFastIniFileSave, WritesTheExampleByteForByte) {
    testsupport::TempDir dir;
    settings::IniDocument ini(dir.file("b.ini"));
    ini.WriteInteger("Port", "ComPort", 3);
    ini.WriteInteger("Port", "Type", 1);
    ini.WriteInteger("SETUP", "Slave", 1);
    ASSERT_TRUE(ini.Save());
    EXPECT_FALSE(ini.modified);
    EXPECT_EQ(dir.read("b.ini"), kExample);
    // The five CRLF lines take 8 + 11 + 8 + 9 + 9 = 45 bytes.
    EXPECT_EQ(dir.read("b.ini").size(), 45u);
}

TEST(TFastIniFileSave, WritesBackWhatWasReadInPlaceDroppingWhatWasIgnored) {
    testsupport::TempDir dir;
    dir.write("r.ini",
              "junk=1\n[setup]\n  ComPort = 1 \nComPort=2\nnoequals\n[A]\nk=\n\n[A]\n[ B ] tail\nv= \n");
    settings::IniDocument ini(dir.file("r.ini"));
    ASSERT_TRUE(ini.Save());
    // The stray line, the line without '=', the blank line and the header tail are dropped, while
    // the duplicate key and the second [A] stay. Unset values are written as nothing after '='.
    // The spaced key loses its spaces, and its value keeps one leading space.
    EXPECT_EQ(dir.read("r.ini"),
              "[setup]\r\nComPort= 1\r\nComPort=2\r\n[A]\r\nk=\r\n[A]\r\n[ B ]\r\nv= \r\n");
}

TEST(TFastIniFileSave, EmptyStoreGivesAnEmptyFile) {
    testsupport::TempDir dir;
    // With no header at all the model is empty, so the save truncates the file to zero bytes.
    dir.write("e.ini", "no section here\n");
    settings::IniDocument ini(dir.file("e.ini"));
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(dir.read("e.ini"), "");
}

TEST(TFastIniFileWrite, WritesFollowTheFirstMatchAndAppendTheRest) {
    testsupport::TempDir dir;
    dir.write("w.ini", "[setup]\nComPort=1\nComPort=2\n[Port]\nType=1\n[SETUP]\nx=1\n");
    settings::IniDocument ini(dir.file("w.ini"));
    // Lookups ignore case and stop at the first match: [setup] comes before [SETUP], and the first
    // ComPort of the two is used.
    EXPECT_EQ(ini.ReadInteger("SETUP", "comport", 0), 1);
    ini.WriteInteger("SETUP", "comPORT", -5);       // first section, first key, stored case kept
    ini.WriteString("Port", "Name", "");            // new key at the end, without value
    // Booleans are written as 1 and 0.
    ini.WriteBool("Port", "On", true);
    ini.WriteBool("Port", "Off", false);
    ini.WriteInteger("New", "Min", INT32_MIN);      // new section after all others
    ini.WriteString("New", "Text", "\xcf\xf0\xe8 \"q\"");  // bytes pass unchanged
    // An empty value reads back as an empty string, not as the default.
    EXPECT_EQ(ini.ReadString("Port", "Name", "def"), "");
    ASSERT_TRUE(ini.Save());
    // New keys for [Port] follow its existing Type line, and [New] comes after the last section,
    // [SETUP].
    EXPECT_EQ(dir.read("w.ini"),
              "[setup]\r\nComPort=-5\r\nComPort=2\r\n[Port]\r\nType=1\r\nName=\r\nOn=1\r\nOff=0\r\n"
              "[SETUP]\r\nx=1\r\n[New]\r\nMin=-2147483648\r\nText=\xcf\xf0\xe8 \"q\"\r\n");
}

TEST(TFastIniFileWrite, SectionsAndParamsByIndexNameAndEmptyName) {
    testsupport::TempDir dir;
    settings::IniDocument ini(dir.file("n.ini"));
    settings::IniSection* unnamed = ini.AddSection("");
    // An empty section name is stored as NONAMED, an empty-name lookup finds that section, and
    // names compare without case.
    EXPECT_EQ(unnamed->name, "NONAMED");
    EXPECT_EQ(ini.FindSection(""), unnamed);
    EXPECT_EQ(ini.FindSection("nonamed"), unnamed);
    EXPECT_TRUE(ini.SectionExists("NoNamed"));
    EXPECT_FALSE(ini.SectionExists("Other"));
    EXPECT_NE(ini.AddSection("NONAMED"), unnamed);  // no merging
    EXPECT_EQ(ini.SectionCount(), 2);
    // An index below 0 or at or past the count gives null.
    EXPECT_EQ(ini.GetSection(-1), nullptr);
    EXPECT_EQ(ini.GetSection(2), nullptr);

    unnamed->WriteString("Key", "v");
    EXPECT_EQ(unnamed->GetParam(-1), nullptr);
    EXPECT_EQ(unnamed->GetParam(1), nullptr);
    settings::IniParam* param = unnamed->GetParam(0);
    ASSERT_NE(param, nullptr);
    EXPECT_TRUE(param->HasName("KEY"));
    EXPECT_FALSE(param->HasName("Ke"));
    // Setting an empty value leaves the value unset rather than empty.
    param->SetValue("");
    EXPECT_EQ(param->GetValue(), nullptr);
    // The name is cut at the first zero byte, leaving "ab".
    param->SetName(std::string("ab\0cd", 5));
    EXPECT_STREQ(param->GetName(), "ab");
    param->SetName("");
    // An empty name matches nothing, not even a parameter whose own name is empty.
    EXPECT_FALSE(param->HasName(""));
    EXPECT_EQ(unnamed->FindParam(""), nullptr);
}

TEST(TFastIniFileRead, TextToIntConvertsLikeTheDecimalRuleSays) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // Parsing skips leading whitespace, takes one optional sign and reads decimal digits up to the
    // first non-digit. Overflow wraps modulo 2^32: 99999999999 - 23 × 4294967296 = 1215752191, and
    // 2147483648 wraps to INT32_MIN.
    const Case cases[] = {
        {"12", 12},           {" 12", 12},          {"\t\r\n\v\f 12", 12}, {"12abc", 12},
        {"0x10", 0},          {"true", 0},          {"", 0},               {"-", 0},
        {"-7", -7},           {"+7", 7},            {"- 5", 0},            {"+-1", 0},
        {"007", 7},           {"2147483647", INT32_MAX},                   {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MIN},                  {"4294967296", 0},     {"4294967297", 1},
        {"99999999999", 1215752191},                {"-4294967295", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(settings::IniTextToInt(c.text), c.value);
    }
}

TEST(TFastIniFileRead, TypedReadsOfMissingEmptyAndPresentKeys) {
    testsupport::TempDir dir;
    dir.write("t.ini", "[A]\nn= 12\nempty=\nb2=2\nb0=0\nword=true\ns= text \n");
    settings::IniDocument ini(dir.file("t.ini"));
    EXPECT_EQ(ini.ReadInteger("a", "N", 0), 12);
    EXPECT_EQ(ini.ReadInteger("A", "missing", 9), 9);
    EXPECT_EQ(ini.ReadInteger("B", "n", 9), 9);
    EXPECT_EQ(ini.ReadInteger("A", "empty", 9), 9);  // a blanked number falls back to its default
    // The blank value also sends ReadBool to its default.
    EXPECT_EQ(ini.ReadBool("A", "empty", true), true);
    EXPECT_EQ(ini.ReadString("A", "empty", "def"), "");
    EXPECT_EQ(ini.ReadBool("A", "b2", false), true);
    EXPECT_EQ(ini.ReadBool("A", "b0", true), false);
    // ReadBool goes by the number, so "true" parses as 0 and reads false, while 2 reads true.
    EXPECT_EQ(ini.ReadBool("A", "word", true), false);
    // The trailing space is gone and one leading space is kept, as the loader stored it.
    EXPECT_EQ(ini.ReadString("A", "s", ""), " text");
    // Reads never mark the document as changed.
    EXPECT_FALSE(ini.modified);
}

TEST(TFastIniFileLifetime, ModifiedAndSaveOnDestruction) {
    testsupport::TempDir dir;
    const std::string original = "junk\n[A]\nk=1\n";
    dir.write("m.ini", original);
    { settings::IniDocument untouched(dir.file("m.ini")); }
    EXPECT_EQ(dir.read("m.ini"), original);  // no write, no save

    {
        settings::IniDocument ini(dir.file("m.ini"));
        EXPECT_FALSE(ini.modified);
        ini.WriteInteger("A", "k", 1);  // the same value still counts as a change
        EXPECT_TRUE(ini.modified);
        ASSERT_TRUE(ini.Save());
        EXPECT_FALSE(ini.modified);
        // The file is changed behind the document after its save; since modified is false again,
        // the destructor leaves the file alone.
        dir.write("m.ini", "changed elsewhere");
    }
    EXPECT_EQ(dir.read("m.ini"), "changed elsewhere");  // saved already: not written again

    {
        settings::IniDocument ini(dir.file("m.ini"));
        // The file now has no header, so the model starts empty and the destructor's save writes
        // only [B].
        ini.WriteString("B", "x", "y");
    }
    EXPECT_EQ(dir.read("m.ini"), "[B]\r\nx=y\r\n");
}

TEST(TFastIniFileForms, BoundsAreWrittenInOrderAndReadOnlyWithLeft) {
    testsupport::TempDir dir;
    settings::IniDocument ini(dir.file("f.ini"));
    // Null forms are ignored and leave modified false.
    ini.WriteFormBounds("Main", nullptr);
    ini.SaveForm(nullptr);
    EXPECT_FALSE(ini.modified);

    const testsupport::FakeForm form = Form(-10, 2, 3, 4);
    ini.SaveForm(&form);
    EXPECT_TRUE(ini.modified);
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(dir.read("f.ini"), "[FormSetup]\r\nLeft=-10\r\nTop=2\r\nWidth=3\r\nHeight=4\r\n");

    testsupport::FakeForm loaded = Form(0, 0, 0, 0);
    ini.LoadForm(&loaded);
    EXPECT_EQ((std::vector<int>{loaded.left, loaded.top, loaded.width, loaded.height}),
              (std::vector<int>{-10, 2, 3, 4}));

    // ReadFormBounds reads a section only if it has a Left key. [NoLeft] holds only Top, so
    // nothing changes, just as for a missing section or a null form.
    ini.WriteInteger("NoLeft", "Top", 50);
    testsupport::FakeForm untouched = Form(1, 2, 3, 4);
    ini.ReadFormBounds("NoLeft", &untouched);
    ini.ReadFormBounds("Missing", &untouched);
    ini.ReadFormBounds("FormSetup", nullptr);
    EXPECT_EQ((std::vector<int>{untouched.left, untouched.top, untouched.width, untouched.height}),
              (std::vector<int>{1, 2, 3, 4}));

    // Left is present, so the section is read key by key. Top and Width are missing and Height is
    // blank, so those three keep their current values.
    ini.WriteInteger("Partial", "Left", 70);
    ini.WriteString("Partial", "Height", "");
    testsupport::FakeForm partial = Form(1, 2, 3, 4);
    ini.ReadFormBounds("Partial", &partial);  // missing or blank keys keep the current value
    EXPECT_EQ((std::vector<int>{partial.left, partial.top, partial.width, partial.height}),
              (std::vector<int>{70, 2, 3, 4}));
}

TEST(TFastIniFileAtomicSave, LeavesNoTemporaryFileAndKeepsPermissions) {
    testsupport::TempDir dir;
    dir.write("p.ini", "[A]\nk=1\n");
#ifndef _WIN32  // on Windows the read-only mark is what a save keeps (platform.file_save_test)
    // The owner-only mode set here must survive the save that replaces the file by rename.
    ASSERT_EQ(chmod(dir.file("p.ini").c_str(), 0600), 0);
#endif
    {
        settings::IniDocument ini(dir.file("p.ini"));
        ini.WriteString("A", "Password", "secret");
        ASSERT_TRUE(ini.Save());
    }
#ifndef _WIN32
    EXPECT_EQ(ModeOf(dir.file("p.ini")), 0600u);
#endif
    // Only the settings file remains, because the save's temporary file was renamed over it.
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"p.ini"});
#ifdef _WIN32
    EXPECT_EQ(dir.read("p.ini"), "[A]\r\nk=1\r\nPassword=secret\r\n");
#else

    // A new file gets the usual mode for the umask.
    const mode_t old = umask(027);
    {
        settings::IniDocument ini(dir.file("q.ini"));
        std::filesystem::remove(dir.file("q.ini"));  // Load created it; let Save create it anew
        ini.WriteString("A", "k", "v");
        EXPECT_TRUE(ini.Save());
    }
    umask(old);
    EXPECT_EQ(ModeOf(dir.file("q.ini")), 0640u);
    EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"p.ini", "q.ini"}));
#endif
}

TEST(TFastIniFileAtomicSave, FailuresKeepTheOldFileAndModified) {
    testsupport::TempDir dir;
    // Rename fails: a folder stands where the file should be.
    std::filesystem::create_directory(dir.file("blocked.ini"));
    {
        settings::IniDocument ini(dir.file("blocked.ini"));
        ini.WriteInteger("A", "k", 1);
        EXPECT_FALSE(ini.Save());
        EXPECT_TRUE(ini.modified);
    }  // the save on destruction fails the same way, quietly
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("blocked.ini")));
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"blocked.ini"});

    // The temporary file cannot be created: the folder is gone.
    {
        // The temporary file goes beside the target, so a missing folder fails the save before any
        // rename, and the folder is not created.
        settings::IniDocument ini(dir.file("gone/s.ini"));
        ini.WriteInteger("A", "k", 1);
        EXPECT_FALSE(ini.Save());
        EXPECT_TRUE(ini.modified);
    }
    EXPECT_FALSE(dir.exists("gone"));
}

TEST(TFastIniFileAtomicSave, AShortWriteKeepsTheOldFile) {
#ifdef _WIN32
    GTEST_SKIP() << "no file size limit (RLIMIT_FSIZE) on Windows to stop a write part-way";
#else
    // A file size limit makes the write stop part-way, for root as for anyone.
    testsupport::TempDir dir;
    const std::string old = "[A]\r\nk=1\r\n";
    dir.write("s.ini", old);
    const std::string name = dir.file("s.ini");
    // The size limit and the ignored signal would hold for the whole process, so they are set in a
    // child. The distinct return codes tell which step went wrong.
    const int result = testsupport::RunInChild([&name]() {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
        // process.
        signal(SIGXFSZ, SIG_IGN);
        // 64 bytes is below the 217 bytes to be written (5 + 5 + 5 + 200 + 2), so the temporary
        // file is cut short.
        rlimit limit{64, 64};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        settings::IniDocument ini(name);
        ini.WriteString("A", "long", std::string(200, 'v'));
        if (ini.Save()) return 11;
        if (!ini.modified) return 12;
        ini.modified = false;  // leave no second attempt behind
        return 0;
    });
    EXPECT_EQ(result, 0);
    // The target still holds its old text, and no short temporary file is left behind.
    EXPECT_EQ(dir.read("s.ini"), old);
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"s.ini"});
#endif
}

TEST(TFastIniFileAtomicSave, AReadOnlyFolderKeepsTheOldFile) {
#ifdef _WIN32
    GTEST_SKIP() << "a folder's read-only attribute does not stop new files on Windows; its access list "
                    "does, and Wine keeps none";
#else
    // The superuser ignores the folder's missing write bit, so the save would succeed.
    if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop the superuser";
    testsupport::TempDir dir;
    dir.write("r.ini", "[A]\r\nk=1\r\n");
    // Without write permission on the folder, the temporary file cannot be created.
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    {
        settings::IniDocument ini(dir.file("r.ini"));
        ini.WriteInteger("A", "k", 2);
        EXPECT_FALSE(ini.Save());
        EXPECT_TRUE(ini.modified);
    }
    // Write permission is restored so the TempDir can remove its contents.
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(dir.read("r.ini"), "[A]\r\nk=1\r\n");
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"r.ini"});
#endif
}
