// Standard output of the command-line tools as a stream that remembers why
// a write failed: a reader that has had enough (`| head`) is the normal end of
// a pipeline and ends the run quietly, a full disk is a failure to report.
#pragma once
#include <array>
#include <ostream>
#include <streambuf>

namespace tools {

// The conventional status of a process that wrote to a closed pipe: what a
// shell reports for a program that SIGPIPE ended (128 + 13).
inline constexpr int kExitBrokenPipe = 141;

class StandardOutputBuffer final : public std::streambuf {
public:
    StandardOutputBuffer();
    ~StandardOutputBuffer() override;
    // The errno of the first write that failed (EPIPE: the reader has gone);
    // 0 while none has.
    int Error() const { return error_; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool Drain();

    std::array<char, 4096> buffer_{};
    int error_ = 0;
};

// Puts a StandardOutputBuffer behind std::cout for its lifetime (flushed and
// given back at the end, so nothing later writes into it).
class StandardOutputCapture {
public:
    StandardOutputCapture();
    ~StandardOutputCapture();
    StandardOutputCapture(const StandardOutputCapture&) = delete;
    StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;
    int Error() const { return buffer_.Error(); }

private:
    StandardOutputBuffer buffer_;
    std::streambuf* previous_;
};

}  // namespace tools
