// The three quoting styles against the texts the writers they replaced gave, byte for byte: every
// byte value alone, and texts that mix escapes with multi-byte and broken UTF-8.
#include "quoting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/string_escape.hpp"

namespace velmor {
namespace {

using namespace std::string_view_literals;

// Holds what each of the three writers gives for one input, so each case lists all three and a
// mismatch shows which style differs.
struct Quoted {
  std::string json;     // append_json_string: answers and records
  std::string message;  // kReaderMessageQuoting: values in the JSON reader's messages
  std::string display;  // kDisplayQuoting: values in log and error lines
};

// Each writer appends to an empty string, so its result is the whole quoted text, surrounding
// quotes included.
Quoted quote_all(std::string_view text) {
  Quoted q;
  append_json_string(q.json, text);
  append_quoted(q.message, text, kReaderMessageQuoting);
  append_quoted(q.display, text, kDisplayQuoting);
  return q;
}

void expect_quoted(std::string_view text, const Quoted& expected) {
  const Quoted got = quote_all(text);
  EXPECT_EQ(got.json, expected.json);
  EXPECT_EQ(got.message, expected.message);
  EXPECT_EQ(got.display, expected.display);
}

TEST(QuoteStyles, EveryByteAloneAsBefore) {
  struct Escaped {
    unsigned char byte;
    Quoted quoted;
  };
  // Every byte not listed is written as it is by all three.
  const Escaped escaped[] = {
      {0x00, R"("\u0000")", R"("\u0000")", R"("\0")"},
      {0x01, R"("\u0001")", R"("\u0001")", R"("\u{1}")"},
      {0x02, R"("\u0002")", R"("\u0002")", R"("\u{2}")"},
      {0x03, R"("\u0003")", R"("\u0003")", R"("\u{3}")"},
      {0x04, R"("\u0004")", R"("\u0004")", R"("\u{4}")"},
      {0x05, R"("\u0005")", R"("\u0005")", R"("\u{5}")"},
      {0x06, R"("\u0006")", R"("\u0006")", R"("\u{6}")"},
      {0x07, R"("\u0007")", R"("\u0007")", R"("\u{7}")"},
      {0x08, R"("\b")", R"("\u0008")", R"("\u{8}")"},
      {0x09, R"("\t")", R"("\t")", R"("\t")"},
      {0x0a, R"("\n")", R"("\n")", R"("\n")"},
      {0x0b, R"("\u000b")", R"("\u000b")", R"("\u{b}")"},
      {0x0c, R"("\f")", R"("\u000c")", R"("\u{c}")"},
      {0x0d, R"("\r")", R"("\r")", R"("\r")"},
      {0x0e, R"("\u000e")", R"("\u000e")", R"("\u{e}")"},
      {0x0f, R"("\u000f")", R"("\u000f")", R"("\u{f}")"},
      {0x10, R"("\u0010")", R"("\u0010")", R"("\u{10}")"},
      {0x11, R"("\u0011")", R"("\u0011")", R"("\u{11}")"},
      {0x12, R"("\u0012")", R"("\u0012")", R"("\u{12}")"},
      {0x13, R"("\u0013")", R"("\u0013")", R"("\u{13}")"},
      {0x14, R"("\u0014")", R"("\u0014")", R"("\u{14}")"},
      {0x15, R"("\u0015")", R"("\u0015")", R"("\u{15}")"},
      {0x16, R"("\u0016")", R"("\u0016")", R"("\u{16}")"},
      {0x17, R"("\u0017")", R"("\u0017")", R"("\u{17}")"},
      {0x18, R"("\u0018")", R"("\u0018")", R"("\u{18}")"},
      {0x19, R"("\u0019")", R"("\u0019")", R"("\u{19}")"},
      {0x1a, R"("\u001a")", R"("\u001a")", R"("\u{1a}")"},
      {0x1b, R"("\u001b")", R"("\u001b")", R"("\u{1b}")"},
      {0x1c, R"("\u001c")", R"("\u001c")", R"("\u{1c}")"},
      {0x1d, R"("\u001d")", R"("\u001d")", R"("\u{1d}")"},
      {0x1e, R"("\u001e")", R"("\u001e")", R"("\u{1e}")"},
      {0x1f, R"("\u001f")", R"("\u001f")", R"("\u{1f}")"},
      {0x22, R"("\"")", R"("\"")", R"("\"")"},
      {0x5c, R"("\\")", R"("\\")", R"("\\")"},
      {0x7f, "\"\x7f\"", R"("\u007f")", R"("\u{7f}")"},
  };
  // Bytes from 0x80 up are written unchanged by all three, although alone each is not valid UTF-8.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string text(1, static_cast<char>(b));
    const std::string as_is = '"' + text + '"';
    // Each byte starts as itself between quotes and is replaced by its table entry when it has
    // one; the table lists no byte twice.
    Quoted expected{as_is, as_is, as_is};
    for (const Escaped& e : escaped) {
      if (e.byte == b) expected = e.quoted;
    }
    expect_quoted(text, expected);
  }
}

TEST(QuoteStyles, MixedTextsAsBefore) {
  struct Case {
    std::string_view text;
    Quoted quoted;
  };
  // Multi-byte UTF-8, U+2028 included, passes through all three styles unchanged, as do a cut lead
  // byte and stray continuation bytes, while the ESC opening a terminal colour sequence is escaped
  // by each.
  const Case cases[] = {
      {"", {R"("")", R"("")", R"("")"}},
      {"accents \xc3\xa0\xc3\xa8, a key \xf0\x9f\x94\x91 and \xe2\x80\xa8",
       {"\"accents \xc3\xa0\xc3\xa8, a key \xf0\x9f\x94\x91 and \xe2\x80\xa8\"",
        "\"accents \xc3\xa0\xc3\xa8, a key \xf0\x9f\x94\x91 and \xe2\x80\xa8\"",
        "\"accents \xc3\xa0\xc3\xa8, a key \xf0\x9f\x94\x91 and \xe2\x80\xa8\""}},
      {"\"quoted\"\\path\\\0end\x7f"sv,
       {"\"\\\"quoted\\\"\\\\path\\\\\\u0000end\x7f\"", R"("\"quoted\"\\path\\\u0000end\u007f")",
        R"("\"quoted\"\\path\\\0end\u{7f}")"}},
      {"line\r\nend\ttab\bback\fform\x1b[0m",
       {R"("line\r\nend\ttab\bback\fform\u001b[0m")", R"("line\r\nend\ttab\u0008back\u000cform\u001b[0m")",
        R"("line\r\nend\ttab\u{8}back\u{c}form\u{1b}[0m")"}},
      {"cut \xc3 and stray \x80\xff",
       {"\"cut \xc3 and stray \x80\xff\"", "\"cut \xc3 and stray \x80\xff\"", "\"cut \xc3 and stray \x80\xff\""}},
  };
  for (const Case& c : cases) {
    // The sv literal above keeps its embedded NUL, and printing the text for the trace shows its
    // non-printable bytes as escapes.
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    expect_quoted(c.text, c.quoted);
  }
}

}  // namespace
}  // namespace velmor
