/*
 * Pins parse_uuid and uuid_to_string. parse_uuid reads a UUID written hyphenated, as 32 bare hex
 * digits, braced, or after a case-insensitive urn:uuid: prefix, with hex in either case. On
 * failure it returns a reason text whose wording and positions are fixed here. uuid_to_string
 * writes the lower-case hyphenated form.
 */
#include "uuid.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmor {
namespace {

constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Every form must give the same 16 bytes, which the test checks by writing them back in canonical
// form.
TEST(ParseUuid, ReadsEveryFormInEitherCaseToTheSameBytes) {
  const std::string_view texts[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410b1426F9247BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
      "Urn:Uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (std::string_view text : texts) {
    SCOPED_TRACE(text);
    const auto id = parse_uuid(text);
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_EQ(uuid_to_string(*id), kCanonical);
  }
}

TEST(ParseUuid, RefusesOtherTextsWithAReason) {
  struct Case {
    std::string_view text;
    std::string_view reason;
  };
  // Positions count from 1. A multi-byte character is shown whole at its first byte, so the 'é'
  // replacing the last digit is reported at 36. A text with no prefix, brace or hyphen is judged
  // by length alone. Braced and URN texts need five hyphenated groups, so their unhyphenated forms
  // report one group.
  const Case cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"abcde", "invalid length: expected length 32 for simple format, found 5"},
      {"67e5504410b1426f9247bb680e5fe0c8a", "invalid length: expected length 32 for simple format, found 33"},
      {"abg", "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `g` at 3"},
      {" 67e55044-10b1-426f-9247-bb680e5fe0c8",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found ` ` at 1"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xc3\xa9",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `\xc3\xa9` at "
       "36"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `{` at 1"},
      {"urn:uuid:{67e55044-10b1-426f-9247-bb680e5fe0c8}",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `{` at 10"},
      {"uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `u` at 1"},
      {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"67e55044-10b1-426f-9247-bb68-0e5fe0c8", "invalid group count: expected 5, found 6"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
      {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "invalid group count: expected 5, found 1"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 1: expected 8, found 7"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 5: expected 12, found 11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto id = parse_uuid(c.text);
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error(), c.reason);
  }
}

TEST(UuidToString, WritesLowercaseHyphenatedText) {
  Uuid id{};
  // Bytes 0xF0 to 0xFF show the digits in order and in lower case; the all-zero id shows the group
  // widths 8-4-4-4-12.
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xF0 + i);
  EXPECT_EQ(uuid_to_string(id), "f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff");
  EXPECT_EQ(uuid_to_string(Uuid{}), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace velmor
