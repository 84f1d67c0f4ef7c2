// The process's standard streams at the level of file descriptors. Log lines, error reports and
// fault diagnostics go through here so that each reaches its stream in one write.
#pragma once

#include <string_view>

namespace velmor::platform {

// Run once at process start: a closed standard descriptor is reopened on /dev/null, so that no file
// the program opens later can take its number and receive text meant for a stream; a write to a
// closed pipe fails with EPIPE instead of ending the process; standard output is line-buffered.
void prepare_standard_streams();

// Writes text to standard output in one piece under the standard-output lock, after whatever the
// stdio buffer of standard output holds. Returns 0, or the operating-system error code.
int write_stdout_piece(std::string_view text) noexcept;

// Writes text to standard error, unbuffered; failures are ignored.
void write_stderr(std::string_view text) noexcept;

// Flushes standard output's stdio buffer; failures are ignored.
void flush_stdout() noexcept;

// Ends the process at once with the status: no destructors, no exit handlers, no stdio flush.
[[noreturn]] void exit_now(int status) noexcept;

}  // namespace velmor::platform
