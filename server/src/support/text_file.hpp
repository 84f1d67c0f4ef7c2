// Reading a whole file that must hold UTF-8 text (configuration, key and client files).
#pragma once

#include <string>

#include "secret.hpp"
#include "support/app_error.hpp"

namespace velmor {

inline constexpr const char* kInvalidUtf8Stream = "stream did not contain valid UTF-8";

// The file's text. The error is the operating system's ("... (os error N)") or kInvalidUtf8Stream;
// callers add the context that names the file ("lettura configurazione " + path and the like).
AppResult<std::string> read_text_file(const std::string& path);

// The same for a file that holds a key text: read straight into a wiping buffer.
AppResult<SecretBuffer> read_secret_text_file(const std::string& path);

}  // namespace velmor
