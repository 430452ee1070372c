// The Intel HEX loader on any text: it never writes outside the buffer it is
// given, a success reports an image that ends at its highest byte, and a
// failure names one of the known reasons.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "firmware/hex_file.h"
#include "firmware/package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Exactly as large as the flash image, on the heap, so that ASan sees a
    // single byte written past it.
    std::vector<std::uint8_t> image(firmware::ImageBufferSize);
    firmware::HexFile hex;
    int traces = 0;
    hex.onLog = [&](const std::string& line) {
        fuzz::Check(line.rfind("hiadr=", 0) == 0 || line.rfind("ERROR hiadr=", 0) == 0, "unknown trace line");
        ++traces;
    };
    std::istringstream source(text);
    const std::int32_t loaded = hex.LoadFrom(source, image.data(), static_cast<std::uint32_t>(image.size()));

    if (loaded == 0) {
        fuzz::Check(hex.errorCode >= firmware::HEX_READ_FAILED && hex.errorCode <= firmware::HEX_CHECKSUM,
                    "a failed load without a known reason");
        fuzz::Check(!firmware::HexFile::GetErrorText(hex.errorCode).empty(), "an error without a text");
        return 0;
    }
    fuzz::Check(hex.errorCode == firmware::HEX_OK, "a successful load with an error code");
    fuzz::Check(loaded > 0 && static_cast<std::uint32_t>(loaded) <= image.size(), "image size outside the buffer");
    fuzz::Check(static_cast<std::uint32_t>(loaded) == hex.maxOffset + 1, "image size is not past the highest byte");

    // The same text into a buffer one byte short of the image must fail as
    // out of the buffer, and must not touch a byte past that buffer either.
    // Not for size 1: a file without data (only an end record) gives 1 too.
    if (loaded == 1) return 0;
    std::vector<std::uint8_t> shorter(static_cast<std::size_t>(loaded) - 1);
    std::istringstream again(text);
    firmware::HexFile second;
    fuzz::Check(second.LoadFrom(again, shorter.data(), static_cast<std::uint32_t>(shorter.size())) == 0,
                "an image loaded into a buffer too small for it");
    fuzz::Check(second.errorCode == firmware::HEX_OUT_OF_BUFFER, "a too small buffer gave another error");
    return 0;
}
