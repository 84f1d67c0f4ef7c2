// Operating-system error texts: the system's message followed by " (os error N)".
#pragma once

#include <string>

namespace velmor {

std::string os_error_text(int code);

// The calling thread's last operating-system error code.
int last_os_error() noexcept;

}  // namespace velmor
