#include "firmware/hex_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/file.h"

namespace firmware {

namespace {

// The flash starts at 0x08000000; with the address's upper half up to 0x0823
// every offset stays below 0x240000 + 0x10000 + 255, far from overflowing.
constexpr std::uint32_t kFlashHigh = 0x0800;
constexpr std::uint32_t kLastHigh = 0x0823;

enum RecordType : std::uint32_t {
    kData = 0,
    kEndOfFile = 1,
    kExtendedSegment = 2,
    kStartSegment = 3,
    kExtendedLinear = 4,
    kStartLinear = 5,
};

constexpr int kEnd = std::char_traits<char>::eof();

std::string Address32(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(address));
    return text;
}

// "32 КБ (0x08000000-0x08007FFF)" for the buffer the updater passes.
std::string AreaText(std::uint32_t length) {
    if (length == 0) return "0 байт";
    std::string text = length % 1024 == 0 ? std::to_string(length / 1024) + " КБ" : std::to_string(length) + " байт";
    return text + " (" + Address32(kFlashHigh << 16) + "-" + Address32((kFlashHigh << 16) + length - 1) + ")";
}

// A character as the user can find it in the file.
std::string CharacterText(int c) {
    if (c > ' ' && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    char text[32];
    std::snprintf(text, sizeof text, "с кодом 0x%02X", static_cast<unsigned>(c & 0xFF));
    return text;
}

}  // namespace

void HexFile::Clear() {
    errorCode = HEX_OK;
    recordSum = 0;
    hiadr = 0;
    maxOffset = 0;
    errorReason.clear();
    errorLine = 0;
    line = 0;
}

std::string HexFile::GetErrorReason() const {
    return errorReason.empty() ? GetErrorText(errorCode) : errorReason;
}

std::string HexFile::GetErrorText(std::int32_t code) {
    switch (code) {
        case HEX_OK: return "Нет ошибок";
        case HEX_NO_FILE: return "Не найден файл";
        case HEX_READ_FAILED: return "Не удалось прочитать из файла";
        case HEX_BAD_CHARACTER: return "Прочитан недопустимый символ из файла";
        case HEX_OUT_OF_BUFFER: return "Адрес вне диапазона входного массива";
        case HEX_BAD_ADDRESS: return "Недопустимый адрес памяти";
        case HEX_CHECKSUM: return "Ошибка контрольной суммы";
        case HEX_TOO_LARGE: return "Файл слишком большой";
        default: return "Ошибка " + std::to_string(code);
    }
}

bool HexFile::Fail(std::int32_t code, std::string reason) {
    errorCode = code;
    errorLine = line;
    errorReason = std::move(reason);
    return false;
}

bool HexFile::FailCharacter(int c, std::string_view what) {
    const std::string lineNo = std::to_string(line);
    if (c == kEnd) return Fail(HEX_READ_FAILED, "Строка " + lineNo + " обрывается: нет " + std::string(what));
    return Fail(HEX_BAD_CHARACTER,
                "Недопустимый символ " + CharacterText(c) + " в строке " + lineNo + " вместо " + std::string(what));
}

void HexFile::Log(std::string_view prefix) const {
    if (!onLog) return;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(hiadr & 0xFFFF));
    onLog(std::string(prefix) + digits);
}

bool HexFile::ReadDigit(std::istream& source, std::uint32_t& digit) {
    const int c = source.get();
    if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
        return FailCharacter(c, "шестнадцатеричной цифры");
    }
    return true;
}

bool HexFile::ReadByte(std::istream& source, std::uint32_t& value) {
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    if (!ReadDigit(source, high) || !ReadDigit(source, low)) return false;
    value = high << 4 | low;
    recordSum += static_cast<std::int32_t>(value);
    return true;
}

bool HexFile::ReadWord(std::istream& source, std::uint32_t& value) {
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    if (!ReadByte(source, high) || !ReadByte(source, low)) return false;
    value = high << 8 | low;
    return true;
}

// HEX tools write CR LF on one system and LF alone on another (and some old
// ones CR alone); all three end a record line. Anything else where the line
// must end means the record is longer than its byte count says.
bool HexFile::ReadLineEnd(std::istream& source) {
    const int c = source.get();
    if (c == '\r') {
        if (source.peek() == '\n') source.get();
        return true;
    }
    if (c == '\n') return true;
    if (c == kEnd)
        return Fail(HEX_READ_FAILED, "Нет записи конца файла: файл кончается строкой " + std::to_string(line));
    return Fail(HEX_BAD_CHARACTER, "Строка " + std::to_string(line) + " длиннее, чем указано в её начале");
}

bool HexFile::ReadData(std::istream& source, std::uint32_t count, std::uint32_t address,
                            std::uint8_t* buffer, std::uint32_t length) {
    for (std::uint32_t i = 0; i < count; ++i, ++address) {
        std::uint32_t value = 0;
        if (!ReadByte(source, value)) return false;
        // The address runs on past 0xFFFF inside one record instead of wrapping.
        const std::uint32_t full = (hiadr << 16) + address;
        if (hiadr < kFlashHigh || hiadr > kLastHigh)
            return Fail(HEX_BAD_ADDRESS, "Адрес " + Address32(full) + " в строке " + std::to_string(line) +
                                             " вне флеш-памяти контроллера" +
                                             (hiadr == 0 ? " (нет записи старшей части адреса)" : ""));
        const std::uint32_t offset = (hiadr - kFlashHigh) * 0x10000u + address;
        if (offset >= length) {
            Log("ERROR hiadr=");
            return Fail(HEX_OUT_OF_BUFFER, "Адрес " + Address32(full) + " в строке " + std::to_string(line) +
                                               " за пределами области " + AreaText(length));
        }
        if (offset > maxOffset) maxOffset = offset;
        buffer[offset] = static_cast<std::uint8_t>(value);
    }
    return true;
}

std::int32_t HexFile::Load(const std::string& fileName, std::uint8_t* buffer,
                                std::uint32_t length) {
    Clear();
    if (stream_.is_open()) stream_.close();
    stream_.clear();
    // The file is read whole, and only a regular file: a FIFO or a device
    // would block the open or never end.
    platform::File file;
    if (!file.Open(fileName, platform::kGenericRead, platform::kFileAttributeNormal,
                   platform::kOpenExisting, platform::kFileShareRead)) {
        Fail(HEX_NO_FILE, file.lastError == EISDIR ? "Это папка"
                          : file.lastError == EINVAL ? "Это не обычный файл (канал или устройство)"
                                                     : "");
        return 0;
    }
    // One byte more than allowed tells a file that is too large.
    std::string text(kMaxFileSize + 1, '\0');
    file.Read(text.data(), kMaxFileSize + 1);
    const bool readFailed = file.lastError != 0;
    text.resize(file.lastCount);
    file.Close();
    if (readFailed) {
        errorCode = HEX_READ_FAILED;
        return 0;
    }
    if (text.size() > kMaxFileSize) {
        errorCode = HEX_TOO_LARGE;
        return 0;
    }
    std::istringstream source(std::move(text));
    return LoadFrom(source, buffer, length);
}

std::int32_t HexFile::LoadFrom(std::istream& source, std::uint8_t* buffer,
                                    std::uint32_t length) {
    Clear();
    // Without a buffer there is nowhere to store a byte: every data byte is then
    // outside it.
    if (buffer == nullptr) length = 0;
    if (length > 0) std::memset(buffer, 0xFF, length);

    for (;;) {
        const int start = source.get();
        if (start == kEnd) {
            Fail(HEX_READ_FAILED, line == 0 ? "Файл пуст" : "Нет записи конца файла после строки " + std::to_string(line));
            return 0;
        }
        ++line;
        if (start != ':') {
            Fail(HEX_BAD_CHARACTER, "Строка " + std::to_string(line) + " не начинается с ':'");
            return 0;
        }

        recordSum = 0;
        std::uint32_t count = 0;
        std::uint32_t address = 0;
        std::uint32_t type = 0;
        if (!ReadByte(source, count) || !ReadWord(source, address) || !ReadByte(source, type))
            return 0;

        bool ok = true;
        std::uint32_t ignored = 0;
        switch (type) {
            case kExtendedLinear:
                ok = ReadWord(source, hiadr);
                if (ok) Log("hiadr=");
                break;
            case kData:
                ok = ReadData(source, count, address, buffer, length);
                break;
            case kExtendedSegment:
            case kStartSegment:
            case kStartLinear:
                // Segment addressing is not used on this flash and the start
                // address is the boot loader's business: read and drop.
                for (std::uint32_t i = 0; ok && i < count; ++i) ok = ReadByte(source, ignored);
                break;
            default:
                // The end record and unknown types carry no data.
                break;
        }
        std::uint32_t stored = 0;
        if (!ok || !ReadByte(source, stored)) return 0;
        if ((recordSum & 0xFF) != 0) {
            char sums[64];
            std::snprintf(sums, sizeof sums, ": записано %02X, должно быть %02X", static_cast<unsigned>(stored),
                          static_cast<unsigned>((stored - static_cast<std::uint32_t>(recordSum)) & 0xFF));
            Fail(HEX_CHECKSUM, "Ошибка контрольной суммы в строке " + std::to_string(line) + sums);
            return 0;
        }
        // Nothing after the end record is read, so a last line without a line
        // end loads as well.
        if (type == kEndOfFile) return static_cast<std::int32_t>(maxOffset + 1);
        if (!ReadLineEnd(source)) return 0;
    }
}

}  // namespace firmware
