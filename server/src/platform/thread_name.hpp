// Naming the calling thread for the operating system's tools (ps, debuggers).
#pragma once

#include <string>

namespace velmor::platform {

// Names longer than the system allows (15 bytes on Linux) are cut.
void set_os_thread_name(const std::string& name) noexcept;

}  // namespace velmor::platform
