// HexFile: reads an Intel HEX file of the controller's firmware into a
// flat image of its flash, indexed by the offset from 0x08000000.
#pragma once
#include <cstdint>
#include <fstream>
#include <functional>
#include <istream>
#include <string>
#include <string_view>

namespace firmware {

// Values of HexFile::ErrorCode.
enum HexError : std::int32_t {
    HEX_OK = 0,
    HEX_NO_FILE = 1,         // the file cannot be opened
    HEX_READ_FAILED = 2,     // the file ends where a record start or a hex digit is expected
    HEX_BAD_CHARACTER = 3,   // a record start, hex digit or line end is not what it must be
    HEX_OUT_OF_BUFFER = 4,   // a data byte's offset is not below the buffer length
    HEX_BAD_ADDRESS = 5,     // a data byte arrives outside 0x08000000..0x0823FFFF
    HEX_CHECKSUM = 6,        // a record's checksum is wrong
    HEX_TOO_LARGE = 7,       // the file is larger than HexFile::kMaxFileSize
};

// The loader keeps the stream of the file it loads; it is open only inside Load.
class HexFile {
public:
    HexFile() = default;

    // Whether the file of a Load is still open: never once Load has returned.
    bool is_open() const { return stream_.is_open(); }

    // Larger files are refused unread: the HEX text of a whole 32 KiB flash
    // is under 100 KiB, and an endless stream must end somewhere.
    static constexpr std::uint32_t kMaxFileSize = 4 * 1024 * 1024;

    std::int32_t errorCode = 0;   // result of the last Load: HEX_OK or the reason of the failure
    std::int32_t recordSum = 0;   // sum of the bytes of the current record; its low 8 bits must end at 0
    std::uint32_t hiadr = 0;      // upper half of the linear address, from the latest type-4 record
    std::uint32_t maxOffset = 0;  // highest image offset written by the current Load
    // Optional trace: "hiadr=XXXX" at every extended linear address record and
    // "ERROR hiadr=XXXX" when a data byte falls outside the buffer.
    std::function<void(const std::string&)> onLog;
    // Why the last Load failed, for the user: what was wrong, with the line
    // (and, for an address, the address); empty while there is no error.
    std::string errorReason;
    std::int32_t errorLine = 0;   // line of the failed record, from 1; 0 without one
    std::int32_t line = 0;        // lines begun by the current Load

    void Clear();

    // Fills `length` bytes of `buffer` with 0xFF (erased flash), then stores
    // every data byte of the file at its offset from 0x08000000. Returns the
    // image size, the offset just past the highest byte written, or 0 with the
    // reason in ErrorCode. Only a regular file is read (anything else gives
    // HEX_NO_FILE), and none over MaxFileSize (HEX_TOO_LARGE). The file is
    // closed again before it returns.
    std::int32_t Load(const std::string& fileName, std::uint8_t* buffer, std::uint32_t length);
    // The same rules on any stream, from its current position (tests and
    // fuzzing feed text from memory this way). The stream is not closed.
    std::int32_t LoadFrom(std::istream& source, std::uint8_t* buffer, std::uint32_t length);

    static std::string GetErrorText(std::int32_t code);
    // ErrorReason, or the code's text when the failure left no reason.
    std::string GetErrorReason() const;

private:
    // Sets the code and, in the current line, the reason.
    bool Fail(std::int32_t code, std::string reason = {});
    // The reason for a character that is not where it must be.
    bool FailCharacter(int c, std::string_view what);
    bool ReadDigit(std::istream& source, std::uint32_t& digit);
    bool ReadByte(std::istream& source, std::uint32_t& value);
    bool ReadWord(std::istream& source, std::uint32_t& value);
    bool ReadLineEnd(std::istream& source);
    bool ReadData(std::istream& source, std::uint32_t count, std::uint32_t address,
                  std::uint8_t* buffer, std::uint32_t length);
    void Log(std::string_view prefix) const;

    std::ifstream stream_;
};

}  // namespace firmware
