#include "tools/standard_output.h"

#include <iostream>
#include <string_view>

#include "platform/console.h"

namespace tools {

StandardOutputBuffer::StandardOutputBuffer() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

StandardOutputBuffer::~StandardOutputBuffer() { Drain(); }

bool StandardOutputBuffer::Drain() {
    const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    // After the first failure nothing more is tried: the reader is gone or
    // the disk full, and the stream reports it from here on.
    if (error_ != 0) return false;
    if (pending.empty()) return true;
    int failed = 0;
    if (platform::WriteStandardOutput(pending, failed)) return true;
    error_ = failed;
    return false;
}

StandardOutputBuffer::int_type StandardOutputBuffer::overflow(int_type c) {
    if (!Drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int StandardOutputBuffer::sync() { return Drain() ? 0 : -1; }

StandardOutputCapture::StandardOutputCapture() : previous_(std::cout.rdbuf(&buffer_)) {}

StandardOutputCapture::~StandardOutputCapture() {
    std::cout.flush();
    std::cout.rdbuf(previous_);
}

}  // namespace tools
