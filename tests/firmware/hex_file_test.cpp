// HexFile: error codes and texts, the address rules, line ends, images
// with overlaps and gaps, the trace, and the file's life around a load.
#include "firmware/hex_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/firmware_image.h"
#include "support/served_pipe.h"
#include "support/temp_dir.h"

using namespace firmware;
using namespace protocol;
using testsupport::HexRecord;
using testsupport::LinearAddressRecord;

namespace {

// The updater's image buffer is 32 KiB, which is why the reasons below speak of the area
// 0x08000000-0x08007FFF.
constexpr std::uint32_t kUpdaterBuffer = 32768;

struct Loaded {
    std::int32_t size;
    std::int32_t error;
    std::vector<std::uint8_t> image;
};

// The buffer is filled with 0x5A first, so any byte that LoadFrom fails to erase to 0xFF or to
// write would still show 0x5A; binary mode keeps CR bytes as they are, so the line-end cases reach
// the parser unchanged.
Loaded LoadText(const std::string& text, std::uint32_t length = kUpdaterBuffer) {
    HexFile hex;
    std::istringstream source(text, std::ios::in | std::ios::binary);
    Loaded result{0, 0, std::vector<std::uint8_t>(length, 0x5A)};
    // LoadFrom returns the loaded size, or 0 on failure, and leaves the code of the failure in
    // errorCode.
    result.size = hex.LoadFrom(source, result.image.data(), length);
    result.error = hex.errorCode;
    return result;
}

// The line end is added after every record, the last one included, so a missing final line end
// must be built by hand.
std::string Lines(const std::vector<std::string>& records, const std::string& end = "\r\n") {
    std::string text;
    for (const auto& record : records) text += record + end;
    return text;
}

// The end-of-file record, an extended linear address record with upper half 0x0800, and a one-byte
// data record at offset 0.
const std::string kEnd = ":00000001FF";
const std::string kHigh0800 = ":020000040800F2";
const std::string kByte55At0 = ":0100000055AA";

// Codes 0 to 7 have fixed texts, and any other code, such as 8 or -1, gets a generic text that
// carries the number.
TEST(HexFileTest, ErrorTexts) {
    const std::vector<std::pair<std::int32_t, std::string>> cases = {
        {0, "Нет ошибок"},
        {1, "Не найден файл"},
        {2, "Не удалось прочитать из файла"},
        {3, "Прочитан недопустимый символ из файла"},
        {4, "Адрес вне диапазона входного массива"},
        {5, "Недопустимый адрес памяти"},
        {6, "Ошибка контрольной суммы"},
        {7, "Файл слишком большой"},
        {8, "Ошибка 8"},
        {-1, "Ошибка -1"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(HexFile::GetErrorText(code), text) << code;
}

// length is the buffer size passed to LoadFrom and defaults to the updater's 32 KiB.
struct LoadCase {
    const char* name;
    std::string text;
    std::int32_t size;   // expected result
    std::int32_t error;  // expected ErrorCode
    std::uint32_t length = kUpdaterBuffer;
};

// The size is the highest written offset plus one: an end record alone gives 1, data at offset
// 0x7FFF gives 0x8000, and two bytes from 0xFFFF end at offset 0x10000, which gives 0x10001 and
// needs a 0x20000 buffer. Upper halves 0x0800 to 0x0823 pass the address test, after which the
// offset from 0x08000000 must fit the buffer. A record of unknown type is tolerated only without
// data, and skipped segment or start records write nothing, so one byte at offset 3 gives size 4.
TEST(HexFileTest, LoadResultsAndErrorCodes) {
    const std::vector<LoadCase> cases = {
        {"end record only: MaxOffset starts at 0", kEnd + "\r\n", 1, HEX_OK},
        {"no line end after the end record", kEnd, 1, HEX_OK},
        {"text after the end record is never read", kEnd + "\r\nnot hex at all\x01\xFF", 1, HEX_OK},
        {"one byte at the flash start", Lines({kHigh0800, kByte55At0, kEnd}), 1, HEX_OK},
        {"lower-case digits", Lines({":020000040800f2", ":0100000055aa", ":00000001ff"}), 1, HEX_OK},
        {"LF line ends", Lines({kHigh0800, kByte55At0, kEnd}, "\n"), 1, HEX_OK},
        {"CR line ends", Lines({kHigh0800, kByte55At0, kEnd}, "\r"), 1, HEX_OK},
        {"mixed line ends", kHigh0800 + "\n" + kByte55At0 + "\r" + kEnd + "\r\n", 1, HEX_OK},
        {"last byte of the buffer",
         Lines({kHigh0800, HexRecord(0, 0x7FFF, {0x11}), kEnd}), 0x8000, HEX_OK},
        {"data before any extended address record", Lines({kByte55At0, kEnd}), 0, HEX_BAD_ADDRESS},
        {"0x08008000 is past a 32768-byte buffer",
         Lines({kHigh0800, HexRecord(0, 0x8000, {0x11}), kEnd}), 0, HEX_OUT_OF_BUFFER},
        {"0x08230000 passes the address test, not the length test",
         Lines({LinearAddressRecord(0x0823), HexRecord(0, 0, {0x11}), kEnd}), 0, HEX_OUT_OF_BUFFER},
        {"0x08240000 is no flash address",
         Lines({LinearAddressRecord(0x0824), HexRecord(0, 0, {0x11}), kEnd}), 0, HEX_BAD_ADDRESS},
        {"0x07FF0000 is no flash address",
         Lines({LinearAddressRecord(0x07FF), HexRecord(0, 0xFFFF, {0x11}), kEnd}), 0, HEX_BAD_ADDRESS},
        {"an address runs on past 0xFFFF inside a record",
         Lines({kHigh0800, HexRecord(0, 0xFFFF, {1, 2}), kEnd}), 0x10001, HEX_OK, 0x20000},
        {"an address record alone writes nothing", Lines({kHigh0800, kEnd}), 1, HEX_OK},
        {"segment and start records are skipped",
         Lines({HexRecord(2, 0, {0x10, 0x00}), HexRecord(3, 0, {0, 0, 1, 0}),
                HexRecord(5, 0, {0x08, 0x00, 0x10, 0x01}), kHigh0800, HexRecord(0, 3, {7}), kEnd}),
         4, HEX_OK},
        {"an unknown type without data passes", Lines({HexRecord(6, 0), kEnd}), 1, HEX_OK},
        {"an unknown type with data fails", Lines({HexRecord(6, 0, {0xAA}), kEnd}), 0, HEX_CHECKSUM},
        {"empty file", "", 0, HEX_READ_FAILED},
        {"no end record", Lines({kHigh0800, kByte55At0}), 0, HEX_READ_FAILED},
        {"file cut inside a record", ":0200000408", 0, HEX_READ_FAILED},
        {"file cut before a data record's line end", kHigh0800, 0, HEX_READ_FAILED},
        {"record without ':'", "020000040800F2\r\n" + kEnd, 0, HEX_BAD_CHARACTER},
        {"space before a record", " " + kEnd, 0, HEX_BAD_CHARACTER},
        {"not a hex digit", ":0G0000040800F2\r\n" + kEnd, 0, HEX_BAD_CHARACTER},
        {"records without line ends between them", kHigh0800 + kEnd, 0, HEX_BAD_CHARACTER},
        {"blank line between records", kHigh0800 + "\r\n\r\n" + kEnd, 0, HEX_BAD_CHARACTER},
        {"more bytes than the count says", ":020000040800F200\r\n" + kEnd, 0, HEX_BAD_CHARACTER},
        {"wrong checksum", ":020000040800F3\r\n" + kEnd, 0, HEX_CHECKSUM},
        {"wrong checksum in the end record", ":00000001FE", 0, HEX_CHECKSUM},
    };
    // Each case loads into its own fresh buffer and HexFile.
    for (const auto& c : cases) {
        const Loaded loaded = LoadText(c.text, c.length);
        EXPECT_EQ(loaded.size, c.size) << c.name;
        EXPECT_EQ(loaded.error, c.error) << c.name;
    }
}

// The reason the user reads names the line (and the address) of the fault.
TEST(HexFileTest, ReasonsNameTheLine) {
    // 98 good data lines after the address record, so the damaged one is line 100.
    std::vector<std::string> long_;
    long_.push_back(kHigh0800);
    // Each data record holds four bytes at offset i * 4, so none of them overlaps another.
    for (std::uint32_t i = 0; i < 98; ++i) long_.push_back(HexRecord(0, i * 4, {1, 2, 3, 4}));
    std::vector<std::string> badSum = long_;
    // The expected checksum is the two's complement of 04+00+00+00+11+22+33+44 = 0xAE, which is
    // 0x52.
    badSum.push_back(":0400000011223344A1");  // should end in 52
    badSum.push_back(kEnd);
    struct Case {
        const char* name;
        std::string text;
        std::int32_t line;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"bad checksum in line 100", Lines(badSum), 100,
         "Ошибка контрольной суммы в строке 100: записано A1, должно быть 52"},
        {"data beyond the 32 KiB area", Lines({kHigh0800, HexRecord(0, 0x9000, {0x11}), kEnd}), 2,
         "Адрес 0x08009000 в строке 2 за пределами области 32 КБ (0x08000000-0x08007FFF)"},
        {"missing end record", Lines({kHigh0800, kByte55At0}), 2, "Нет записи конца файла после строки 2"},
        {"missing end record, no last line end", kHigh0800 + "\r\n" + kByte55At0, 2,
         "Нет записи конца файла: файл кончается строкой 2"},
        {"empty file", "", 0, "Файл пуст"},
        {"a line without ':'", Lines({kHigh0800, "0100000055AA", kEnd}), 2, "Строка 2 не начинается с ':'"},
        {"a blank line", kHigh0800 + "\r\n\r\n" + kEnd, 2, "Строка 2 не начинается с ':'"},
        {"bad hex digit", Lines({kHigh0800, ":01000000G5AA", kEnd}), 2,
         "Недопустимый символ 'G' в строке 2 вместо шестнадцатеричной цифры"},
        {"a control character", Lines({kHigh0800, ":0100\t00055AA", kEnd}), 2,
         "Недопустимый символ с кодом 0x09 в строке 2 вместо шестнадцатеричной цифры"},
        {"a line cut short", kHigh0800 + "\r\n:01000000", 2,
         "Строка 2 обрывается: нет шестнадцатеричной цифры"},
        {"more bytes than the count says", ":020000040800F200\r\n" + kEnd, 1,
         "Строка 1 длиннее, чем указано в её начале"},
        {"data before any address record", Lines({kByte55At0, kEnd}), 1,
         "Адрес 0x00000000 в строке 1 вне флеш-памяти контроллера (нет записи старшей части адреса)"},
        {"data above the flash", Lines({LinearAddressRecord(0x0824), HexRecord(0, 0x10, {1}), kEnd}), 2,
         "Адрес 0x08240010 в строке 2 вне флеш-памяти контроллера"},
    };
    // Every failure returns 0 whatever its cause, so only errorLine and GetErrorReason tell the
    // cases apart.
    for (const auto& c : cases) {
        HexFile hex;
        std::istringstream source(c.text, std::ios::in | std::ios::binary);
        std::vector<std::uint8_t> buffer(kUpdaterBuffer);
        EXPECT_EQ(hex.LoadFrom(source, buffer.data(), kUpdaterBuffer), 0) << c.name;
        EXPECT_EQ(hex.errorLine, c.line) << c.name;
        EXPECT_EQ(hex.GetErrorReason(), c.reason) << c.name;
    }
    // A good load leaves no reason behind from the one before.
    HexFile hex;
    // kByte55At0 without an address record fails with a bad address, so the first load leaves a
    // reason behind.
    std::istringstream bad(kByte55At0), good(kEnd);
    // Sixteen bytes are enough because neither load writes a data byte into the buffer.
    std::vector<std::uint8_t> buffer(16);
    EXPECT_EQ(hex.LoadFrom(bad, buffer.data(), 16), 0);
    EXPECT_EQ(hex.LoadFrom(good, buffer.data(), 16), 1);
    EXPECT_EQ(hex.errorReason, "");
    EXPECT_EQ(hex.errorLine, 0);
}

// The record at 0x12 overwrites bytes 3 and 4 of the record at 0x10, because the later bytes win.
// Offset 0x13 is the highest written, so the size is 0x14, and every byte never written, inside
// that range or past it, reads 0xFF.
TEST(HexFileTest, OverlapsTakeTheLaterBytesAndGapsStayErased) {
    const Loaded loaded =
        LoadText(Lines({kHigh0800, HexRecord(0, 0x10, {1, 2, 3, 4}), HexRecord(0, 0x12, {9, 8}),
                        HexRecord(0, 0x04, {5}), kEnd}),
                 64);
    ASSERT_EQ(loaded.error, HEX_OK);
    EXPECT_EQ(loaded.size, 0x14);  // the gaps count towards the size
    std::vector<std::uint8_t> expected(64, 0xFF);
    expected[0x04] = 5;
    expected[0x10] = 1;
    expected[0x11] = 2;
    expected[0x12] = 9;
    expected[0x13] = 8;
    EXPECT_EQ(loaded.image, expected);
}

TEST(HexFileTest, BytesBeforeAFailureStayInTheBuffer) {
    // The last record is cut off and has no end record after it.
    const Loaded loaded = LoadText(Lines({kHigh0800, HexRecord(0, 0, {1, 2}), ":0100020003FB"}), 8);
    // The size is 0 although three bytes are already in the buffer, so a caller must not use the
    // buffer after a failure.
    EXPECT_EQ(loaded.size, 0);
    EXPECT_EQ(loaded.error, HEX_CHECKSUM);
    // The byte of the failing record is stored before its checksum is read.
    EXPECT_EQ(loaded.image, (std::vector<std::uint8_t>{1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// onLog gets one line for each address record and an ERROR line at the failure, and hiadr keeps
// the last upper half read.
TEST(HexFileTest, TracesAddressRecordsAndTheFailedOffset) {
    HexFile hex;
    std::vector<std::string> log;
    hex.onLog = [&log](const std::string& line) { log.push_back(line); };
    // The second address record moves the offset to 0x10000, which is past the 0x8000 buffer, so
    // the second data byte fails.
    std::istringstream source(Lines({kHigh0800, HexRecord(0, 0, {1}), LinearAddressRecord(0x0801),
                                     HexRecord(0, 0, {2}), kEnd}));
    std::vector<std::uint8_t> buffer(0x8000);
    EXPECT_EQ(hex.LoadFrom(source, buffer.data(), 0x8000), 0);
    EXPECT_EQ(hex.errorCode, HEX_OUT_OF_BUFFER);
    EXPECT_EQ(hex.hiadr, 0x0801u);
    EXPECT_EQ(log, (std::vector<std::string>{"hiadr=0800", "hiadr=0801", "ERROR hiadr=0801"}));
}

// The image appears at offset 4096 of the buffer, so the size is 4096 + 5000 and maxOffset is one
// less; the file is closed again after the load.
TEST(HexFileTest, LoadsAFirmwareFileAndClosesIt) {
    testsupport::TempDir dir;
    const std::vector<std::uint8_t> image = testsupport::SampleImage({.length = 5000});
    dir.write("fw.hex", testsupport::FirmwareHex(image, "\n"));

    HexFile hex;
    std::vector<std::uint8_t> buffer(kUpdaterBuffer);
    EXPECT_EQ(hex.Load(dir.file("fw.hex"), buffer.data(), kUpdaterBuffer), 4096 + 5000);
    EXPECT_EQ(hex.errorCode, HEX_OK);
    EXPECT_EQ(hex.maxOffset, 4096u + 5000 - 1);
    EXPECT_FALSE(hex.is_open());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), buffer.begin() + 4096));
    EXPECT_TRUE(std::all_of(buffer.begin() + 4096 + 5000, buffer.end(), [](auto b) { return b == 0xFF; }));

    // A failed load leaves the file closed and the next load starts afresh.
    dir.write("bad.hex", Lines({":020000040823CF", HexRecord(0, 0, {1}), kEnd}));
    EXPECT_EQ(hex.Load(dir.file("bad.hex"), buffer.data(), kUpdaterBuffer), 0);
    EXPECT_EQ(hex.errorCode, HEX_OUT_OF_BUFFER);
    EXPECT_FALSE(hex.is_open());
    dir.write("end.hex", kEnd);
    // After the failed load, an end-only file resets hiadr and maxOffset to 0, so no state is
    // carried over between loads.
    EXPECT_EQ(hex.Load(dir.file("end.hex"), buffer.data(), kUpdaterBuffer), 1);
    EXPECT_EQ(hex.errorCode, HEX_OK);
    EXPECT_EQ(hex.hiadr, 0u);
    EXPECT_EQ(hex.maxOffset, 0u);
}

TEST(HexFileTest, FilesThatCannotBeRead) {
    testsupport::TempDir dir;
    HexFile hex;
    std::vector<std::uint8_t> buffer(16);
    // A missing path gives HEX_NO_FILE.
    EXPECT_EQ(hex.Load(dir.file("missing.hex"), buffer.data(), 16), 0);
    EXPECT_EQ(hex.errorCode, HEX_NO_FILE);
    // A folder opens but gives no bytes.
    EXPECT_EQ(hex.Load(dir.path(), buffer.data(), 16), 0);
    // For a folder the test requires only some error code and a closed file.
    EXPECT_NE(hex.errorCode, HEX_OK);
    EXPECT_FALSE(hex.is_open());
}

// A FIFO (here one whose writer never ends) is refused at once instead of
// blocking the open or the read; an endless stream of valid records ends at
// the size limit.
TEST(HexFileTest, OnlyRegularFilesOfBoundedSizeAreRead) {
    testsupport::TempDir dir;
    std::vector<std::uint8_t> buffer(kUpdaterBuffer);
    HexFile hex;
    const std::string record = kHigh0800 + "\r\n";
#ifdef _WIN32
    // There: a pipe whose server waits for a client, and a device.
    testsupport::ServedPipe pipe("hex", record);
    ASSERT_TRUE(pipe.Ok());
    for (const std::string& path : {pipe.Name(), std::string("NUL")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(hex.Load(path, buffer.data(), kUpdaterBuffer), 0);
        EXPECT_EQ(hex.errorCode, HEX_NO_FILE);
        EXPECT_EQ(hex.GetErrorReason(), "Это не обычный файл (канал или устройство)");
    }
#else
    // The FIFO is opened for reading and writing without blocking, so the test holds a writer that
    // never closes, and the record written into it would be readable. Load must still refuse at
    // once with HEX_NO_FILE and the not-a-regular-file reason.
    ASSERT_EQ(mkfifo(dir.file("fifo.hex").c_str(), 0644), 0);
    const int writer = open(dir.file("fifo.hex").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, record.data(), record.size()), static_cast<ssize_t>(record.size()));
    EXPECT_EQ(hex.Load(dir.file("fifo.hex"), buffer.data(), kUpdaterBuffer), 0);
    EXPECT_EQ(hex.errorCode, HEX_NO_FILE);
    EXPECT_EQ(hex.GetErrorReason(), "Это не обычный файл (канал или устройство)");
    close(writer);
#endif

    const std::string tail = kByte55At0 + "\r\n" + kEnd + "\r\n";
    std::string endless;
    while (endless.size() + record.size() + tail.size() <= HexFile::kMaxFileSize) endless += record;
    dir.write("limit.hex", endless + tail);
    EXPECT_EQ(hex.Load(dir.file("limit.hex"), buffer.data(), kUpdaterBuffer), 1);  // within the limit: read
    EXPECT_EQ(hex.errorCode, HEX_OK);
    // One more record pushes the file past kMaxFileSize, and it is refused with HEX_TOO_LARGE
    // before the records are parsed.
    dir.write("large.hex", endless + record + tail);
    EXPECT_EQ(hex.Load(dir.file("large.hex"), buffer.data(), kUpdaterBuffer), 0);
    EXPECT_EQ(hex.errorCode, HEX_TOO_LARGE);
}

// With a null buffer every data byte counts as out of the buffer whatever the length, while an
// end-only file still returns 1.
TEST(HexFileTest, NoBufferMeansEveryDataByteIsOutside) {
    HexFile hex;
    std::istringstream withData(Lines({kHigh0800, kByte55At0, kEnd}));
    EXPECT_EQ(hex.LoadFrom(withData, nullptr, 100), 0);
    EXPECT_EQ(hex.errorCode, HEX_OUT_OF_BUFFER);
    std::istringstream endOnly(kEnd);
    EXPECT_EQ(hex.LoadFrom(endOnly, nullptr, 100), 1);
}

// Damaged files of every kind end in a clear error and never write outside
// the buffer (the sanitizer builds catch the latter).
TEST(HexFileTest, DamagedFilesFailCleanly) {
    const std::string good = testsupport::FirmwareHex(testsupport::SampleImage({.length = 1200}));
    // A fixed seed makes every round repeat the same damage from run to run.
    std::mt19937 random(12345);
    // pick returns a value from 0 to n - 1, and n must be above 0, which the check for empty text
    // below ensures.
    const auto pick = [&random](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    for (int round = 0; round < 2000; ++round) {
        std::string text = good;
        // Each round applies 1 to 4 edits: overwrite one character, cut the text short, or insert
        // one random byte.
        for (int edits = 1 + static_cast<int>(pick(4)); edits > 0; --edits) {
            switch (pick(3)) {
                case 0: text[pick(text.size())] = static_cast<char>(pick(256)); break;
                case 1: text.resize(pick(text.size())); break;
                default: text.insert(pick(text.size()), 1, static_cast<char>(pick(256))); break;
            }
            // An empty text leaves no position to pick, so no further edit is tried.
            if (text.empty()) break;
        }
        // Length 0 puts every data byte outside the buffer, 300 cuts the image short, and 5296 =
        // 4096 + 1200 holds the whole good image.
        for (std::uint32_t length : {0u, 300u, 5296u}) {
            const Loaded loaded = LoadText(text, length);
            if (loaded.size > 0) {
                EXPECT_EQ(loaded.error, HEX_OK);
                // max(length, 1) allows the size 1 that an end record alone yields even with a
                // zero-length buffer.
                EXPECT_LE(static_cast<std::uint32_t>(loaded.size), std::max(length, 1u));
            } else {
                // Failures must report a code from HEX_NO_FILE to HEX_CHECKSUM.
                EXPECT_GE(loaded.error, HEX_NO_FILE);
                EXPECT_LE(loaded.error, HEX_CHECKSUM);
            }
        }
    }
}

}  // namespace
