// Standard input, output and error of a command-line program: whether they
// are a terminal, waiting for input beside a wake-up, unbuffered writes.
#pragma once
#include <cstddef>
#include <string_view>

#include "platform/wake_pipe.h"

namespace platform {

// The standard streams by their C numbers; ReadInput and WaitForInput also
// take any other readable descriptor (a pipe in tests).
inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

bool IsTerminal(int stream);

enum class InputWait { Ready, Woken, TimedOut, Failed };
// Waits up to `timeoutMs` (0: just looks; negative: no limit) until `stream`
// (-1: none, only the wake-up) has bytes or has ended (Ready), or `wake` (may be null) is woken (Woken; the
// wake-up is drained). Failed, with `error`, when the wait itself fails.
// A Windows pipe that cannot be peeked (a Unix pipe under Wine) is always
// Ready: the read that follows waits for its bytes.
InputWait WaitForInput(int stream, WakePipe* wake, int timeoutMs, int& error);

// One read of up to `size` bytes: the count, 0 at the end of the input, -1
// with `error`. Blocks until something comes unless WaitForInput said Ready.
long ReadInput(int stream, void* buffer, std::size_t size, int& error);

// Writes `text` whole to standard output, past any buffer. False, with
// `error` (an errno value: EPIPE once the reader has gone, ENOSPC on a full
// disk), when it could not.
bool WriteStandardOutput(std::string_view text, int& error);

// Writes `text` straight to standard error, past any buffer: safe from any
// thread, at any moment (a process about to end at once).
void WriteStandardError(std::string_view text);

}  // namespace platform
