// The boot loader's 8-bit frame sum, written out here apart from both the
// updater's and the stand-in controller's own, so that a test of either does
// not check a frame with the very code that made it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// All bytes added up modulo 256: 0 for a whole, intact frame.
inline std::uint8_t BootSum(const std::uint8_t* bytes, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += bytes[i];
    return static_cast<std::uint8_t>(sum);
}
inline std::uint8_t BootSum(const std::vector<std::uint8_t>& bytes) { return BootSum(bytes.data(), bytes.size()); }

// `body` followed by the byte that makes all of it add up to 0.
inline std::vector<std::uint8_t> WithBootSum(std::vector<std::uint8_t> body) {
    body.push_back(static_cast<std::uint8_t>(0u - BootSum(body)));
    return body;
}

}  // namespace testsupport
