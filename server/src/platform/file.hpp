// Whole files and whole buffers: reading a file as bytes, writing a text to a descriptor, creating
// a file that only its owner may read.
#pragma once

#include <string>
#include <string_view>

#include "result.hpp"
#include "secret.hpp"

namespace velmor::platform {

// The file's bytes, or the operating-system error code of the failed open or read.
Result<std::string, int> read_whole_file(const std::string& path);

// The same for a file that holds a secret: read straight into a wiping buffer, with no other copy
// of the bytes left behind.
Result<SecretBuffer, int> read_whole_secret_file(const std::string& path);

// Writes all of `text`, retrying after interruptions and short writes. Returns 0, or the
// operating-system error code of the failed write.
int write_all(int fd, std::string_view text) noexcept;

// Creates an empty file with mode 0600 whatever the umask, when nothing exists at `path`. Returns 0
// when it created the file, else the operating-system error code (EEXIST when something exists
// there); an existing file is left as it is.
int create_owner_only_file(const char* path) noexcept;

}  // namespace velmor::platform
