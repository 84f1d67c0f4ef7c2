/*
 * Checks that json_error gives the status and a compact {"error":...} body, with UTF-8 written
 * raw, quote, backslash and newline escaped, and Content-Length equal to the body's byte count.
 */
#include "service/json_answer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::service {
namespace {

TEST(JsonError, CompactObjectWithUtf8AndEscapes) {
  struct Case {
    std::uint16_t status;
    std::string message;
    std::string body;
  };
  // In the third case é stays as its two raw UTF-8 bytes in the expected body, while the quotes,
  // backslash and newline become two-character escapes.
  const std::vector<Case> cases = {
      {401, "sessione scaduta", R"({"error":"sessione scaduta"})"},
      {500, "errore", R"({"error":"errore"})"},
      {403, "perché \"no\"\\\n", "{\"error\":\"perch\xc3\xa9 \\\"no\\\"\\\\\\n\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Response res = json_error(c.status, c.message);
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(res[http::field::content_type], "application/json");
    EXPECT_EQ(res.body(), c.body);
    EXPECT_EQ(res[http::field::content_length], std::to_string(c.body.size()));
  }
}

}  // namespace
}  // namespace velmor::service
