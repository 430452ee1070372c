// Update packages (.fenk) and the preparation of a plain application image
// from a package or an Intel HEX file, with the message of every failed step.
//
// Package layout, little-endian:
//   0  "FENK"
//   4  L, signed 32-bit: the number of data bytes, 1024..32768
//   8  the sum, modulo 2^32, of the first L / 4 32-bit words of the data as stored
//   12 L data bytes: the plain image scrambled from FileSeed
// Bytes after the data are not read.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/device_record.h"

namespace firmware {

// The preparation works in a buffer as large as the controller's flash.
inline constexpr std::uint32_t ImageBufferSize = 32768;
// The largest image the boot loader takes: up to 0x08007BFF.
inline constexpr std::uint32_t ApplicationAreaSize = 27648;
inline constexpr std::uint32_t PackageHeaderSize = 12;
inline constexpr std::int32_t MinPackageData = 1024;
inline constexpr std::int32_t MaxPackageData = 32768;

struct PreparedImage {
    bool ok = false;
    // Why the preparation failed: the text for the error box. Empty on success.
    std::string message;
    bool fromPackage = false;
    bool fromPlain = false;  // read as a plain image
    // The plain image on success: the bytes from flash address 0x08001000 on.
    std::vector<std::uint8_t> image;
    // A package's stored sum of its scrambled data.
    std::uint32_t packageSum = 0;

    // The image's device record (all zero when there is no image).
    protocol::DeviceRecord Info() const;
};

// A package is chosen by its extension, ".fenk" in any case.
bool IsPackageName(std::string_view fileName);

// What a file holds: an update package, Intel HEX text, or a plain image
// (the bytes from 0x08001000 on).
enum class ImageSource { kPackage, kHex, kPlain };
// By the extension (".fenk", ".hex", ".bin", in any case); for any other
// name by the first bytes: "FENK" a package, ':' HEX, anything else a plain
// image. A file that cannot be read counts as HEX, whose reading then says why.
ImageSource GuessImageSource(const std::string& fileName);
// Prepares the file as the given kind.
PreparedImage PrepareImageFrom(const std::string& fileName, ImageSource source);

// Reads the file the user chose and checks it: a package is read and
// descrambled, anything else is loaded as Intel HEX and completed.
PreparedImage PrepareImage(const std::string& fileName);

// A plain image file (the bytes from 0x08001000 on) with the checks and the
// completion of a HEX image; for building packages.
PreparedImage PreparePlainImage(const std::string& fileName);

// Completes an image read from HEX: pads it with 0xFF to a multiple of 4 bytes,
// sets the record's Size to the new length and its CorrCode so that the words
// of the image add up to 0. False (nothing changed) when the image is too short
// to hold its record.
bool CompleteImage(std::vector<std::uint8_t>& image);

// The image as the boot loader takes it: scrambled from DeviceSeed.
std::vector<std::uint8_t> ImageForBootLoader(const std::vector<std::uint8_t>& image);

// A package of `image`; false (package empty) unless it holds 1024..32768 bytes.
bool BuildPackage(const std::vector<std::uint8_t>& image, std::vector<std::uint8_t>& package);

}  // namespace firmware
