/*
 * Tests decoding of escrow submissions and escrow secrets from JSON. Every record may come as an
 * object keyed by field name or as an array in field order, at either level. Each refusal carries
 * a kind telling syntax from data errors, a path to the failing field and a message with line and
 * column. The sample metadata in both forms feeds the submission tests, and decode_secret hands a
 * text to decode_escrow_secret as bytes.
 */
#include "records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmor {
namespace {

using Kind = JsonDecodeError::Kind;

// Sample metadata as an object keyed by field name; the tests splice it into bodies, and substr(1)
// drops its opening brace so other keys can go first.
const std::string kMetaObject =
    R"({"volume_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","created_unix":1700000000,"hostname":"pc-01",)"
    R"("username":"mrossi","os":"Windows 11","device_label":"Dati","device_model":"Disco SSD",)"
    R"("device_serial":"S4EVNX0","device_size":512110190592,"app_version":"2.1.0"})";
// The same ten values as an array in field order; its UUID is written in upper case, yet it
// decodes to the same lower-case text.
const std::string kMetaArray =
    R"(["67E55044-10B1-426F-9247-BB680E5FE0C8",1700000000,"pc-01","mrossi","Windows 11","Dati","Disco SSD",)"
    R"("S4EVNX0",512110190592,"2.1.0"])";

// Checks every field of the sample; uuid_to_string gives the UUID in lower case with hyphens,
// whatever form it was sent in.
void expect_sample_metadata(const EscrowMetadata& m) {
  EXPECT_EQ(uuid_to_string(m.volume_id), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(m.created_unix, 1700000000u);
  EXPECT_EQ(m.hostname, "pc-01");
  EXPECT_EQ(m.username, "mrossi");
  EXPECT_EQ(m.os, "Windows 11");
  EXPECT_EQ(m.device_label, "Dati");
  EXPECT_EQ(m.device_model, "Disco SSD");
  EXPECT_EQ(m.device_serial, "S4EVNX0");
  EXPECT_EQ(m.device_size, 512110190592u);
  EXPECT_EQ(m.app_version, "2.1.0");
}

TEST(DecodeEscrowSubmission, AcceptsObjectAndArrayFormsAtEitherLevel) {
  // A submission array is [metadata, sealed]; the first four bodies cover the object and array
  // forms at both levels.
  const std::string bodies[] = {
      R"({"metadata":)" + kMetaObject + R"(,"sealed":"c2VhbGVk"})",
      R"({"sealed":"c2VhbGVk","metadata":)" + kMetaArray + "}",
      "[" + kMetaObject + R"(,"c2VhbGVk"])",
      " \t[" + kMetaArray + ", \"c2VhbGVk\"]\r\n",
      // Unknown keys are skipped at both levels, may repeat and hold any value; key case matters and
      // escapes in keys are resolved first.
      R"({"x":[{"y":null}],"Sealed":1,"metadata":{"extra":{"a":[1,2.5e3,"\u00e9"]},)" + kMetaObject.substr(1) +
          R"(,"x":true,"s\u0065aled":"c2VhbGVk"})",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    const auto decoded = decode_escrow_submission(body);
    // The decoder's message is printed on failure so that a broken body explains itself.
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    expect_sample_metadata(decoded->metadata);
    EXPECT_EQ(decoded->sealed, "c2VhbGVk");
  }
}

TEST(DecodeEscrowSubmission, KeepsTextsAsSentAndTakesTheWholeU64Range) {
  // Strings are kept as sent, with escapes resolved, empty strings allowed, and the sealed text's
  // surrounding white space included. The UUID may omit hyphens, and created_unix 0 and
  // device_size 18446744073709551615 both fit.
  const std::string body = R"({"sealed":" c2Vh\n","metadata":["67e5504410b1426f9247bb680e5fe0c8",0,"",")"
                           R"( a\u00e9\"\\ ","o","l","m","s",18446744073709551615,"\ud83d\ude00"]})";
  const auto decoded = decode_escrow_submission(body);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(decoded->sealed, " c2Vh\n");
  EXPECT_EQ(decoded->metadata.created_unix, 0u);
  EXPECT_EQ(decoded->metadata.hostname, "");
  EXPECT_EQ(decoded->metadata.username, " a\xc3\xa9\"\\ ");
  EXPECT_EQ(decoded->metadata.device_size, 18446744073709551615u);
  EXPECT_EQ(decoded->metadata.app_version, "\xf0\x9f\x98\x80");
}

TEST(DecodeEscrowSubmission, RefusesBodiesWithKindPathAndMessage) {
  // The path leads to the failing field, with object keys joined by dots and array positions in
  // brackets, as in metadata.volume_id, metadata[1] or [0][0]. It is empty for the submission as a
  // whole and for every syntax error, however deep.
  struct Case {
    std::string body;
    Kind kind;
    std::string_view path;
    std::string_view message;
  };
  // Cuts the array before its last comma and closes it again, leaving nine elements.
  const std::string nine = kMetaArray.substr(0, kMetaArray.rfind(',')) + "]";
  // Drops the closing bracket and appends one more string, giving eleven elements.
  const std::string eleven = kMetaArray.substr(0, kMetaArray.size() - 1) + ",\"x\"]";
  // A missing field is reported at its object's closing brace, a short array at its closing
  // bracket, a duplicate at the start of its repeated key, and a field's bad value at the value's
  // first character. Elements past the expected count are a syntax error with an empty path,
  // reported as trailing characters at the first extra one. A missing field is found before any
  // trailing text after its object.
  const Case cases[] = {
      // Whole body.
      {"", Kind::Syntax, "", "EOF while parsing a value at line 1 column 1"},
      {"null", Kind::Data, "", "invalid type: null, expected struct EscrowSubmission at line 1 column 1"},
      {R"("abc")", Kind::Data, "",
       R"(invalid type: string "abc", expected struct EscrowSubmission at line 1 column 1)"},
      {"{}", Kind::Data, "", "missing field `metadata` at line 1 column 2"},
      {"[]", Kind::Data, "", "invalid length 0, expected struct EscrowSubmission with 2 elements at line 1 column 2"},
      {"[" + kMetaArray + "]", Kind::Data, "",
       "invalid length 1, expected struct EscrowSubmission with 2 elements at line 1 column 133"},
      {R"({"sealed":"a","sealed":"b"})", Kind::Data, "", "duplicate field `sealed` at line 1 column 15"},
      {R"({"metadata":)" + kMetaObject + "}", Kind::Data, "", "missing field `sealed` at line 1 column 272"},
      {R"({"sealed":"a",})", Kind::Syntax, "", "trailing comma at line 1 column 15"},
      {R"({"sealed":"a"} x)", Kind::Data, "", "missing field `metadata` at line 1 column 14"},
      {"[" + kMetaArray + R"(,"a"] x)", Kind::Syntax, "", "trailing characters at line 1 column 139"},
      {"[" + kMetaArray + R"(,"a","b"])", Kind::Syntax, "", "trailing characters at line 1 column 138"},
      {R"({"sealed":"a\qb"})", Kind::Syntax, "", "invalid escape at line 1 column 14"},
      // The metadata record.
      {R"({"metadata":null})", Kind::Data, "metadata",
       "invalid type: null, expected struct EscrowMetadata at line 1 column 13"},
      {R"({"metadata":"x"})", Kind::Data, "metadata",
       R"(invalid type: string "x", expected struct EscrowMetadata at line 1 column 13)"},
      {R"({"metadata":)" + nine + "}", Kind::Data, "metadata",
       "invalid length 9, expected struct EscrowMetadata with 10 elements at line 1 column 135"},
      {R"({"metadata":)" + eleven + "}", Kind::Syntax, "", "trailing characters at line 1 column 144"},
      {R"({"metadata":{"Volume_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"}})", Kind::Data, "metadata",
       "missing field `volume_id` at line 1 column 64"},
      {R"({"metadata":{"os":"a","os":"b"}})", Kind::Data, "metadata", "duplicate field `os` at line 1 column 23"},
      // Fields, in both forms.
      {R"({"metadata":{"volume_id":5}})", Kind::Data, "metadata.volume_id",
       "invalid type: integer `5`, expected a formatted UUID string at line 1 column 26"},
      {R"({"metadata":{"volume_id":"67e55044-10b1-426f-9247"}})", Kind::Data, "metadata.volume_id",
       "UUID parsing failed: invalid group count: expected 5, found 4 at line 1 column 26"},
      {R"([["zz"]])", Kind::Data, "[0][0]",
       "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found `z` at 1 at line 1 column 3"},
      {R"({"metadata":{"hostname":5}})", Kind::Data, "metadata.hostname",
       "invalid type: integer `5`, expected a string at line 1 column 25"},
      {R"({"metadata":{"os":null}})", Kind::Data, "metadata.os",
       "invalid type: null, expected a string at line 1 column 19"},
      {R"({"metadata":{"os":["a"]}})", Kind::Data, "metadata.os",
       "invalid type: sequence, expected a string at line 1 column 19"},
      {R"({"sealed":{"a":1}})", Kind::Data, "sealed", "invalid type: map, expected a string at line 1 column 11"},
      {R"({"metadata":["67e5504410b1426f9247bb680e5fe0c8",-5]})", Kind::Data, "metadata[1]",
       "invalid value: integer `-5`, expected u64 at line 1 column 49"},
      {R"({"metadata":{"device_size":-1}})", Kind::Data, "metadata.device_size",
       "invalid value: integer `-1`, expected u64 at line 1 column 28"},
      {R"({"metadata":{"device_size":-18446744073709551616}})", Kind::Data, "metadata.device_size",
       "invalid value: integer `-18446744073709551616`, expected u64 at line 1 column 28"},
      {R"({"metadata":{"device_size":-0}})", Kind::Data, "metadata.device_size",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 28"},
      {R"({"metadata":{"device_size":1.0}})", Kind::Data, "metadata.device_size",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 28"},
      {R"({"metadata":{"device_size":1e3}})", Kind::Data, "metadata.device_size",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 28"},
      {R"({"metadata":{"device_size":18446744073709551616}})", Kind::Data, "metadata.device_size",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 28"},
      {R"({"metadata":{"device_size":"5"}})", Kind::Data, "metadata.device_size",
       R"(invalid type: string "5", expected u64 at line 1 column 28)"},
      // A text quoted in a message is escaped unlike the strings of the JSON answers: U+0008 and U+000C
      // in the long form, and U+007F escaped too.
      {R"({"metadata":{"device_size":"\b\f\u007f\u0001\"\n"}})", Kind::Data, "metadata.device_size",
       R"(invalid type: string "\u0008\u000c\u007f\u0001\"\n", expected u64 at line 1 column 28)"},
      {R"({"metadata":{"device_size":true}})", Kind::Data, "metadata.device_size",
       "invalid type: boolean `true`, expected u64 at line 1 column 28"},
      {R"({"metadata":{"device_size":null}})", Kind::Data, "metadata.device_size",
       "invalid type: null, expected u64 at line 1 column 28"},
      {R"({"metadata":{"device_size":012}})", Kind::Syntax, "", "invalid number at line 1 column 29"},
      {R"({"metadata":{"device_size":"5)", Kind::Syntax, "", "EOF while parsing a string at line 1 column 30"},
  };
  // In the number cases a negative integer is an invalid value for u64, while -0, 1.0, 1e3 and
  // integers above the range are an invalid type, described as floating point just as classify and
  // describe give them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto decoded = decode_escrow_submission(c.body);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().kind, c.kind);
    EXPECT_EQ(decoded.error().path, c.path);
    EXPECT_EQ(decoded.error().message, c.message);
  }
}

// A std::span over the text's characters viewed as bytes, so decode_escrow_secret reads the test
// text in place.
Result<EscrowSecret, JsonDecodeError> decode_secret(std::string_view text) {
  return decode_escrow_secret(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(DecodeEscrowSecret, ReadsBothFormsToTheSameRecord) {
  // Covers the object form, the same form with keys reordered, an unknown key skipped and an
  // escaped key resolved, and the array form. The UUID is also taken in upper case with a
  // URN:UUID: prefix, and in braces.
  const std::string_view texts[] = {
      R"({"version":1,"volume_id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
      R"("recovery_key":"123456-\u0037","created_unix":42})",
      R"({"created_unix":42,"note":[{}],"recovery_key":"123456-7",)"
      R"("volume_id":"URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8","v\u0065rsion":1})",
      "[1, \"{67e55044-10b1-426f-9247-bb680e5fe0c8}\", \"123456-7\", 42] \t\r\n",
  };
  for (std::string_view text : texts) {
    SCOPED_TRACE(text);
    const auto secret = decode_secret(text);
    ASSERT_TRUE(secret.ok()) << secret.error().message;
    EXPECT_EQ(secret->version, 1u);
    EXPECT_EQ(uuid_to_string(secret->volume_id), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    EXPECT_EQ(secret->recovery_key_text(), "123456-7");
    EXPECT_EQ(secret->created_unix, 42u);
  }
}

TEST(DecodeEscrowSecret, TakesTheWholeRangeOfBothIntegers) {
  // version holds a u32 and created_unix a u64, each given its largest value here; the recovery
  // key may be empty.
  const auto secret = decode_secret(R"([4294967295,"67e5504410b1426f9247bb680e5fe0c8","",18446744073709551615])");
  ASSERT_TRUE(secret.ok()) << secret.error().message;
  EXPECT_EQ(secret->version, 4294967295u);
  EXPECT_EQ(secret->created_unix, 18446744073709551615u);
}

TEST(DecodeEscrowSecret, RefusesPlaintextsThatDoNotFit) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Only messages are checked here. An out-of-range, negative or floating-point version is refused
  // at its first character, column 2. Three elements fail at the closing bracket, while a fifth
  // element and text after the array are trailing characters at column 45. A bad UTF-8 byte is
  // reported at its own column.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {R"([4294967296,"67e5504410b1426f9247bb680e5fe0c8","k",1])",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 2"},
      {R"([-1,"67e5504410b1426f9247bb680e5fe0c8","k",1])",
       "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {R"([1.0,"67e5504410b1426f9247bb680e5fe0c8","k",1])",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 2"},
      {R"([1,"67e5504410b1426f9247bb680e5fe0c8","k"])",
       "invalid length 3, expected struct EscrowSecret with 4 elements at line 1 column 42"},
      {R"([1,"67e5504410b1426f9247bb680e5fe0c8","k",1,2])", "trailing characters at line 1 column 45"},
      {R"([1,"67e5504410b1426f9247bb680e5fe0c8",7,1])",
       "invalid type: integer `7`, expected a string at line 1 column 39"},
      {R"({"version":1,"version":1})", "duplicate field `version` at line 1 column 14"},
      {R"({"version":1,"volume_id":"67e5504410b1426f9247bb680e5fe0c8","recovery_key":"k"})",
       "missing field `created_unix` at line 1 column 79"},
      {R"([1,"67e5504410b1426f9247bb680e5fe0c8","k",1]x)", "trailing characters at line 1 column 45"},
      {"[1,\"67e5504410b1426f9247bb680e5fe0c8\",\"k\xff\",1]", "invalid unicode code point at line 1 column 41"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto secret = decode_secret(c.text);
    ASSERT_FALSE(secret.ok());
    EXPECT_EQ(secret.error().message, c.message);
  }
}

}  // namespace
}  // namespace velmor
