#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "json/string_escape.hpp"

namespace velmor {
namespace {

// nlohmann's dump() writes the JSON of every other answer, so it is the oracle.
TEST(AppendJsonString, EscapesAsTheJsonWriterOfTheOtherAnswers) {
  std::vector<std::string> texts = {
      "",
      "plain",
      "a\"b\\c/d",
      "line\r\nend\ttab\bback\fform",
      std::string("nul\0inside", 10),
      "\x7f del, accents \xc3\xa0\xc3\xa8, four bytes \xf0\x9f\x94\x91",
      "\"\"\\\\\x1f\x1f",
  };
  for (int c = 0; c < 0x80; ++c) texts.emplace_back(1, static_cast<char>(c));
  for (const auto& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    std::string out;
    append_json_string(out, text);
    EXPECT_EQ(out, nlohmann::json(text).dump());
  }
}

// The disclosure answer relies on this: with the room reserved, the text lands in the caller's block.
TEST(AppendJsonString, AppendsWithinTheRoomReserved) {
  const std::string worst(100, '\x01');
  std::string out = "head";
  out.reserve(out.size() + json_string_room(worst.size()));
  const char* block = out.data();
  append_json_string(out, worst);
  EXPECT_EQ(out.data(), block);
  EXPECT_EQ(out.size(), 4 + json_string_room(worst.size()));
  EXPECT_TRUE(out.starts_with("head\"\\u0001"));
}

}  // namespace
}  // namespace velmor
