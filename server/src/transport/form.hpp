// Query strings in the application/x-www-form-urlencoded form: pairs split on "&" and the first "=",
// "+" read as a blank, percent escapes decoded, and bytes that are not UTF-8 replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::transport {

// Every non-empty piece between "&"s, in order; a piece without "=" has the empty value. A "%" that
// is not followed by two hex digits stands for itself.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

}  // namespace velmor::transport
