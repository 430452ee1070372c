/*
 * Turns a chosen file into the plain application image (the bytes from flash address 0x08001000
 * on), and builds update packages from such images. PrepareImageFrom picks one of three readers by
 * the source kind. Prepare then allocates a 0xFF-filled buffer of ImageBufferSize and lets the
 * reader fill it and set the data length. It checks that the device record lies inside that length
 * with a valid Magic, trims the buffer and, except for packages, completes it. BuildPackage and
 * ReadPackage mirror each other: the header's sum covers the scrambled data, and the descrambled
 * image must sum to zero, as CompleteImage leaves it.
 */
#include "firmware/package.h"

#include <algorithm>
#include <new>

#include "platform/path.h"
#include "platform/file.h"
#include "firmware/hex_file.h"
#include "protocol/scrambler.h"

namespace firmware {

namespace {

constexpr char kSignature[4] = {'F', 'E', 'N', 'K'};
constexpr std::string_view kNotAnUpdate = " не является обновлением Marrowick ...";

// A message that names the file: the path in straight double quotes between
// the two texts.
std::string FileMessage(std::string_view before, std::string_view fileName,
                        std::string_view after = {}) {
    std::string text(before);
    text += '"';
    text += fileName;
    text += '"';
    text += after;
    return text;
}

// A failed result: ok stays false and every other field keeps its default, so only the message is
// set.
PreparedImage Failure(std::string message) {
    PreparedImage result;
    result.message = std::move(message);
    return result;
}

// bad_alloc is turned into false so that Prepare can return a message instead of letting the
// exception out; on success every byte is 0xFF, so any gap a reader leaves reads as erased flash.
bool AllocateBuffer(std::vector<std::uint8_t>& buffer) {
    try {
        buffer.assign(ImageBufferSize, 0xFF);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Example: bytes 00 04 00 00 give 0x00000400, that is 1024, the smallest accepted package length.
std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void PutLittleEndian32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// No other open may write the file while it is read.
bool OpenForReading(platform::File& file, const std::string& fileName) {
    return file.Open(fileName, platform::kGenericRead, platform::kFileAttributeNormal,
                     platform::kOpenExisting, 0);
}

// Reads the package into `buffer` and descrambles it; n is its data length.
bool ReadPackage(const std::string& fileName, std::vector<std::uint8_t>& buffer, std::uint32_t& n,
                 PreparedImage& result) {
    platform::File file;
    if (!OpenForReading(file, fileName)) {
        result.message = FileMessage("Не удалось открыть файл ", fileName, " для чтения ...");
        return false;
    }
    std::uint8_t field[4];
    if (!file.Read(field, sizeof field)) {
        result.message = FileMessage("Не удалось прочитать сигнатуру из файла ", fileName);
        return false;
    }
    if (!std::equal(field, field + 4, kSignature)) {
        result.message = FileMessage("Файл ", fileName, kNotAnUpdate);
        return false;
    }
    if (!file.Read(field, sizeof field)) {
        result.message = FileMessage("Не удалось прочитать длину из файла ", fileName);
        return false;
    }
    // The stored length is taken as signed, so a value with its top bit set, such as 0x80000000,
    // becomes negative and fails the lower bound; only 1024..32768 pass, which never exceeds the
    // buffer the data is read into.
    const auto length = static_cast<std::int32_t>(LittleEndian32(field));
    if (length < MinPackageData || length > MaxPackageData) {
        result.message = FileMessage("Ошибочные данные в файле ", fileName);
        return false;
    }
    if (!file.Read(field, sizeof field)) {
        result.message = FileMessage("Не удалось прочитать сумму из файла ", fileName);
        return false;
    }
    const std::uint32_t storedSum = LittleEndian32(field);
    n = static_cast<std::uint32_t>(length);
    if (!file.Read(buffer.data(), n)) {
        result.message = FileMessage("Не удалось прочитать данные из файла ", fileName);
        return false;
    }
    // Nothing more is read, so the file is closed before the checks; any bytes after the L data
    // bytes stay unread.
    file.Close();
    // The first sum covers the data as stored, so a damaged file is caught before any
    // descrambling; BuildPackage stores the sum of the scrambled data the same way.
    if (protocol::WordSum(buffer.data(), n) != storedSum) {
        result.message = FileMessage("Ошибка контрольной суммы файла ", fileName);
        return false;
    }
    // The same Scramble call with FileSeed that BuildPackage made is applied again here to turn
    // the stored data back into the plain image.
    protocol::Scramble(buffer.data(), n, protocol::FileSeed);
    // CompleteImage chose the CorrCode so that a completed image sums to zero, so a nonzero sum
    // here means the descrambled data is not such an image, even though the stored sum matched.
    if (protocol::WordSum(buffer.data(), n) != 0) {
        result.message = FileMessage("Неправильная контрольная сумма файла ", fileName);
        return false;
    }
    result.packageSum = storedSum;
    return true;
}

// Loads the HEX file and moves the application part to the buffer's start.
bool ReadHex(const std::string& fileName, std::vector<std::uint8_t>& buffer, std::uint32_t& n,
             PreparedImage& result) {
    HexFile hex;
    // The loader works on the whole flash from 0x08000000, so the boot loader's bytes come first;
    // size is the offset just past the highest byte written, or 0 on any failure.
    const std::int32_t size = hex.Load(fileName, buffer.data(), ImageBufferSize);
    if (size == 0) {
        // The loader's reason, with the line, follows on a line of its own.
        result.message = FileMessage("Не удалось прочитать из файла ", fileName) + "\n" + hex.GetErrorReason();
        return false;
    }
    // An image too short to hold its whole device record could not be
    // completed: its Size and CorrCode would lie outside what is written.
    if (size < static_cast<std::int32_t>(protocol::BootLoaderSize + protocol::MinImageWithInfo)) {
        result.message = FileMessage("Мало данных в файле: ", fileName);
        return false;
    }
    // Example: a HEX that writes up to offset BootLoaderSize + 2000 gives n = 2000, and those 2000
    // bytes are moved to the buffer's start; whatever stays beyond n is cut off later by Prepare's
    // resize.
    n = static_cast<std::uint32_t>(size) - protocol::BootLoaderSize;
    std::copy(buffer.begin() + protocol::BootLoaderSize, buffer.begin() + protocol::BootLoaderSize + n, buffer.begin());
    return true;
}

// Reads a plain image: the bytes from 0x08001000 on, at most the rest of the flash.
bool ReadPlain(const std::string& fileName, std::vector<std::uint8_t>& buffer, std::uint32_t& n,
               PreparedImage& result) {
    platform::File file;
    if (!OpenForReading(file, fileName)) {
        result.message = FileMessage("Не удалось открыть файл ", fileName, " для чтения ...");
        return false;
    }
    // kMost is the flash left after the boot loader area; the file's bytes go to the buffer's
    // start because a plain image already begins at 0x08001000.
    constexpr std::uint32_t kMost = ImageBufferSize - protocol::BootLoaderSize;
    // One byte more than fits tells a file that is too long from one that fills the flash.
    if (file.Read(buffer.data(), kMost + 1)) {
        result.message = FileMessage("Ошибочные данные в файле ", fileName);
        return false;
    }
    // A short read is the expected outcome here; lastError tells a real read failure from a file
    // that simply ended, and lastCount then holds how many bytes arrived.
    if (file.lastError != 0) {
        result.message = FileMessage("Не удалось прочитать данные из файла ", fileName);
        return false;
    }
    n = file.lastCount;
    // The tail past the data is reset to 0xFF, so the buffer holds erased flash beyond the image,
    // as after a HEX load.
    std::fill(buffer.begin() + n, buffer.end(), 0xFF);
    if (n < protocol::MinImageWithInfo) {
        result.message = FileMessage("Мало данных в файле: ", fileName);
        return false;
    }
    return true;
}

// The extension of the file's name, lower-cased, with its dot; empty without one.
std::string LowerExtension(std::string_view fileName) {
    // The dot is searched only from platform::NameStart's position on. Examples: "Fw.HEX" gives
    // ".hex", "a.tar.FENK" gives ".fenk" because the last dot counts, and "README" gives an empty
    // string. Only ASCII letters are lowered.
    const std::string_view name = fileName.substr(platform::NameStart(fileName));
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string extension(name.substr(dot));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

using Reader = bool (*)(const std::string&, std::vector<std::uint8_t>&, std::uint32_t&,
                        PreparedImage&);

// The steps every source shares: the buffer, the device record's check and,
// for images read without a package, the completion.
PreparedImage Prepare(const std::string& fileName, Reader read, bool complete) {
    std::vector<std::uint8_t> buffer;
    if (!AllocateBuffer(buffer)) return Failure("Не удалось получить память ...");
    PreparedImage result;
    std::uint32_t n = 0;
    // The reader sets n, the data length; on failure it has already written its message into
    // result, which is returned as it is.
    if (!read(fileName, buffer, n, result)) return result;
    // The whole record must lie inside the image, or the window would show
    // (and compare) bytes that are never written.
    if (n < protocol::MinImageWithInfo || !protocol::HasValidMagic(protocol::DeviceInfoFromBytes(buffer.data() + protocol::DeviceInfoOffset)))
        return Failure(FileMessage("Внимание! Файл ", fileName, kNotAnUpdate));
    // Trimming to n drops the 0xFF tail, so the image is exactly what was read, before any padding
    // that CompleteImage adds.
    buffer.resize(n);
    // Package images are not completed, since their data already passed the zero-sum check; HEX
    // and plain images get their Size and CorrCode set here.
    if (complete) CompleteImage(buffer);
    result.ok = true;
    result.image = std::move(buffer);
    return result;
}

}  // namespace

protocol::DeviceRecord PreparedImage::Info() const {
    protocol::DeviceRecord info{};
    // A shorter image gives the all-zero record, so callers can read its fields without their own
    // length check.
    if (image.size() >= protocol::MinImageWithInfo) info = protocol::DeviceInfoFromBytes(image.data() + protocol::DeviceInfoOffset);
    return info;
}

bool IsPackageName(std::string_view fileName) { return LowerExtension(fileName) == ".fenk"; }

ImageSource GuessImageSource(const std::string& fileName) {
    const std::string extension = LowerExtension(fileName);
    // Extensions win over content, so a .bin file that starts with ':' is still read as plain.
    if (extension == ".fenk") return ImageSource::kPackage;
    if (extension == ".hex") return ImageSource::kHex;
    if (extension == ".bin") return ImageSource::kPlain;
    platform::File file;
    std::uint8_t start[4] = {};
    if (!OpenForReading(file, fileName)) return ImageSource::kHex;
    file.Read(start, sizeof start);
    const std::uint32_t got = file.lastCount;
    // An empty file is also treated as HEX; a file of one to three bytes that does not start with
    // ':' falls through to plain, because the signature needs all four bytes.
    if (got == 0 || start[0] == ':') return ImageSource::kHex;
    if (got == 4 && std::equal(start, start + 4, kSignature)) return ImageSource::kPackage;
    return ImageSource::kPlain;
}

PreparedImage PrepareImageFrom(const std::string& fileName, ImageSource source) {
    const bool package = source == ImageSource::kPackage;
    // kPackage maps to ReadPackage, kHex to ReadHex, and kPlain, like any other value, to
    // ReadPlain; only packages skip completion.
    const Reader read = package ? ReadPackage : source == ImageSource::kHex ? ReadHex : ReadPlain;
    PreparedImage result = Prepare(fileName, read, !package);
    result.fromPackage = package;
    result.fromPlain = source == ImageSource::kPlain;
    return result;
}

PreparedImage PrepareImage(const std::string& fileName) {
    // Only a .fenk name gives a package; every other name, .bin included, is loaded as HEX.
    return PrepareImageFrom(fileName, IsPackageName(fileName) ? ImageSource::kPackage : ImageSource::kHex);
}

PreparedImage PreparePlainImage(const std::string& fileName) {
    return PrepareImageFrom(fileName, ImageSource::kPlain);
}

bool CompleteImage(std::vector<std::uint8_t>& image) {
    if (image.size() < protocol::MinImageWithInfo) return false;
    // Example of the padding: 1025 bytes become (1025 + 3) / 4 * 4 = 1028, and the three new bytes
    // are 0xFF.
    image.resize((image.size() + 3) / 4 * 4, 0xFF);
    PutLittleEndian32(image.data() + protocol::SizeOffset, static_cast<std::uint32_t>(image.size()));
    // CorrCode is zeroed first so that the sum covers every word except itself. Storing 0 minus
    // that sum then makes the total wrap to 0 modulo 2^32: a sum of 0x10 gives CorrCode
    // 0xFFFFFFF0. Size is written before the sum, so it is included.
    PutLittleEndian32(image.data() + protocol::CorrCodeOffset, 0);
    PutLittleEndian32(image.data() + protocol::CorrCodeOffset, 0u - protocol::WordSum(image.data(), image.size()));
    return true;
}

std::vector<std::uint8_t> ImageForBootLoader(const std::vector<std::uint8_t>& image) {
    // The input is copied first, so the caller's plain image is left as it is; only the copy is
    // scrambled, from DeviceSeed rather than the package's FileSeed.
    std::vector<std::uint8_t> scrambled(image);
    protocol::Scramble(scrambled.data(), scrambled.size(), protocol::DeviceSeed);
    return scrambled;
}

bool BuildPackage(const std::vector<std::uint8_t>& image, std::vector<std::uint8_t>& package) {
    package.clear();
    if (image.size() < static_cast<std::size_t>(MinPackageData) ||
        image.size() > static_cast<std::size_t>(MaxPackageData))
        return false;
    package.resize(PackageHeaderSize + image.size());
    std::copy(kSignature, kSignature + 4, package.begin());
    std::uint8_t* data = package.data() + PackageHeaderSize;
    std::copy(image.begin(), image.end(), data);
    // The data is scrambled in place inside the package, and the sum at offset 8 is taken
    // afterwards over the bytes as stored, which is what ReadPackage checks before it descrambles.
    protocol::Scramble(data, image.size(), protocol::FileSeed);
    PutLittleEndian32(package.data() + 4, static_cast<std::uint32_t>(image.size()));
    PutLittleEndian32(package.data() + 8, protocol::WordSum(data, image.size()));
    return true;
}

}  // namespace firmware
