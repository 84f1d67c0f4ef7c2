/*
 * Appends text to a string as JSON through the shared quoting routine.
 */
#include "json/string_escape.hpp"

#include "quoting.hpp"

namespace velmor {

void append_json_string(std::string& out, std::string_view text) { append_quoted(out, text, kJsonStringQuoting); }

}  // namespace velmor
