// The one error value of the JSON record reader.
#pragma once

#include <string>

namespace velmor {

// Syntax: the text is not one well-formed JSON value. Data: it is, but does not fit the record.
struct JsonDecodeError {
  enum class Kind { Syntax, Data };
  Kind kind = Kind::Syntax;
  // Where a Data error sits: keys joined by ".", array positions as "[i]" ("metadata.volume_id",
  // "metadata[1]"); empty for the body as a whole and for every Syntax error.
  std::string path;
  std::string message;  // ends in " at line L column C"
};

}  // namespace velmor
