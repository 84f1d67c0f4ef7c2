// Placeholder until the JSON reader work lands; replaced wholesale.
#include "uuid.hpp"

namespace velmor {
std::string uuid_to_string(const Uuid&) { return {}; }
Result<Uuid, std::string> parse_uuid(std::string_view) { return err(std::string("not implemented")); }
}  // namespace velmor
