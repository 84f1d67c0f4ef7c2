// Reading a whole file as bytes.
#pragma once

#include <string>

#include "result.hpp"

namespace velmor::platform {

// The file's bytes, or the operating-system error code of the failed open or read.
Result<std::string, int> read_whole_file(const std::string& path);

}  // namespace velmor::platform
