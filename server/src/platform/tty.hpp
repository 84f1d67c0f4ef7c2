// Hidden console prompts on the process's controlling terminal (/dev/tty). The prompt never goes to
// standard output or standard error, and the answer is never read from standard input: without a
// terminal the prompt fails, whatever the standard streams are.
#pragma once

#include <string>
#include <string_view>

#include "result.hpp"
#include "secret.hpp"

namespace velmor::platform {

// Writes the prompt to the terminal, then reads one line with echo and line editing off, so that
// nothing typed is shown; Backspace removes the last character. Enter (CR or LF) ends the line and
// writes a line end to the terminal. The terminal's previous mode is restored before returning; its
// own interrupt handling stays on, so Ctrl-C ends the process as usual. The line is a password: it
// is collected in a wiping buffer. The error is the console error's text.
Result<SecretBuffer, std::string> prompt_hidden(std::string_view prompt);

}  // namespace velmor::platform
