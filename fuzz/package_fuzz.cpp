// Update packages and image preparation. The first byte picks what the rest
// is: a package file, a HEX file or a plain image file as the user might
// choose them, or an application image that is completed, packed and read
// back, which must give the very same image.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "protocol/device_constants.h"
#include "firmware/package.h"
#include "protocol/scrambler.h"

namespace {

using namespace firmware;
using namespace protocol;

void CheckPrepared(const PreparedImage& prepared, bool fromPackage) {
    fuzz::Check(prepared.ok == prepared.message.empty(), "success and message disagree");
    fuzz::Check(prepared.fromPackage == fromPackage, "the wrong source kind");
    if (!prepared.ok) {
        fuzz::Check(prepared.image.empty(), "a failed preparation left an image");
        return;
    }
    const std::vector<std::uint8_t>& image = prepared.image;
    fuzz::Check(image.size() >= MinImageWithInfo && image.size() <= ImageBufferSize, "image size out of range");
    fuzz::Check(HasValidMagic(prepared.Info()), "an image without its device record");
    if (!fromPackage) {
        // Completed here: whole words that add up to 0, and the record's size.
        fuzz::Check(image.size() % 4 == 0, "a completed image of part of a word");
        fuzz::Check(WordSum(image.data(), image.size()) == 0, "a completed image does not add up to 0");
        fuzz::Check(prepared.Info().size == image.size(), "the record's size is not the image's");
    }
    // What goes to the boot loader is the image under the device key stream.
    std::vector<std::uint8_t> wire = ImageForBootLoader(image);
    fuzz::Check(wire.size() == image.size(), "the boot loader's image has another size");
    Scramble(wire.data(), wire.size(), protocol::DeviceSeed);
    fuzz::Check(wire == image, "the boot loader's image does not descramble to the image");
}

PreparedImage FromFile(const std::uint8_t* data, std::size_t size, const char* name, bool plain) {
    const std::string path = fuzz::ScratchFolder::File(name);
    fuzz::WriteFile(path, data, size);
    return plain ? PreparePlainImage(path) : PrepareImage(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0] % 4;
    ++data;
    --size;

    switch (mode) {
        case 0: {
            const PreparedImage prepared = FromFile(data, size, "update.FENK", false);
            CheckPrepared(prepared, true);
            if (prepared.ok) {
                // Packing the image again gives the package's own bytes.
                std::vector<std::uint8_t> package;
                fuzz::Check(BuildPackage(prepared.image, package), "a package's image cannot be packed");
                fuzz::Check(package.size() <= size && std::equal(package.begin(), package.end(), data),
                            "a package's image packs to other bytes");
            }
            break;
        }
        case 1:
            CheckPrepared(FromFile(data, size, "firmware.hex", false), false);
            break;
        case 2:
            CheckPrepared(FromFile(data, size, "firmware.bin", true), false);
            break;
        default: {
            // An application image with a device record, completed and
            // packed: reading the package gives it back unchanged.
            std::vector<std::uint8_t> image(data, data + std::min<std::size_t>(size, ApplicationAreaSize));
            if (image.size() < MinImageWithInfo) image.resize(MinImageWithInfo, 0xFF);
            DeviceRecord info = DeviceInfoFromBytes(image.data() + DeviceInfoOffset);
            info.magic = DeviceInfoMagic;
            DeviceInfoToBytes(info, image.data() + DeviceInfoOffset);
            fuzz::Check(CompleteImage(image), "an image with its record cannot be completed");
            std::vector<std::uint8_t> package;
            fuzz::Check(BuildPackage(image, package), "a completed image cannot be packed");
            const PreparedImage prepared = FromFile(package.data(), package.size(), "built.fenk", false);
            CheckPrepared(prepared, true);
            fuzz::Check(prepared.ok, "a package just built does not read back");
            fuzz::Check(prepared.image == image, "a package just built reads back as another image");
            break;
        }
    }
    return 0;
}
