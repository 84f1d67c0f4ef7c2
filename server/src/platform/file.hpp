// Whole files and whole buffers: reading a file as bytes, writing a text to a descriptor.
#pragma once

#include <string>
#include <string_view>

#include "result.hpp"

namespace velmor::platform {

// The file's bytes, or the operating-system error code of the failed open or read.
Result<std::string, int> read_whole_file(const std::string& path);

// Writes all of `text`, retrying after interruptions and short writes. Returns 0, or the
// operating-system error code of the failed write.
int write_all(int fd, std::string_view text) noexcept;

}  // namespace velmor::platform
