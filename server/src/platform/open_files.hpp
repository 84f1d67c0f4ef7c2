// The number of descriptors the process may hold open: every connection takes one, and the usual
// soft limit of 1,024 is far below what a server meets.
#pragma once

#include <cstdint>

namespace velmor::platform {

// Raises the soft limit on open descriptors to the hard limit. Returns the soft limit in force
// afterwards (unchanged when it could not be raised); nothing is lost when the call fails.
std::uint64_t raise_open_file_limit() noexcept;

}  // namespace velmor::platform
