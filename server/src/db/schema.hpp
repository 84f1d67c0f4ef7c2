// The schema script, run statement by statement on every open of the database file.
#pragma once

#include <string_view>

namespace velmor {

// Every statement is guarded by IF NOT EXISTS: running it on an existing file changes nothing, and a
// table that exists with another shape is left as it is.
extern const std::string_view SCHEMA;

}  // namespace velmor
