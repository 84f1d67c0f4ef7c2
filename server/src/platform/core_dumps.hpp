// Keeping the process's memory out of core files: the server's private key, signing keys and typed
// passwords live in it, and a crash must not write them to disk.
#pragma once

namespace velmor::platform {

// Marks the process as not dumpable and sets both core-size limits to 0, so that no core file is
// written on a crash and the limit cannot be raised again. Returns 0, or the operating-system error
// code of the call that failed.
int forbid_core_dumps() noexcept;

}  // namespace velmor::platform
