// load_config: the server configuration from one TOML file, with the reader's error texts.
#include "config/config.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <tuple>

#include "config/toml_error.hpp"
#include "support/text.hpp"
#include "support/text_file.hpp"

namespace velmor {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// duplicate_root_key rewrites only errors whose description starts with this text; every other
// parse error keeps the reader's own message.
constexpr std::string_view kRedefinition = "Error while parsing key-value pair: cannot redefine existing";

// A 1-based line and column as the reader reports them, plus how many carets the frame draws under
// that place.
struct Place {
  std::uint32_t line;
  std::uint32_t column;
  std::size_t width;
};

// Where a node stands in the document; a node spread over several lines is marked on its first one.
Place place_of(const toml::node& node) {
  const toml::source_region& src = node.source();
  std::size_t width = 1;
  // On one line, the width is the column difference: a value beginning at column 8 and ending at
  // column 13 gets 5 carets. A value spread over several lines, or one with no span, gets a single
  // caret.
  if (src.end.line == src.begin.line && src.end.column > src.begin.column) width = src.end.column - src.begin.column;
  return {src.begin.line, src.begin.column, width};
}

AppError framed(std::string_view document, Place at, std::string_view message) {
  return AppError::from_chain({frame_toml_error(document, at.line, at.column, at.width, message)});
}

// to_chars writes the shortest form that reads back as the same value. When that form holds only
// digits and a sign, ".0" is added so it still reads as a float: 3.0 prints "3" and becomes "3.0",
// while "1e+20" is left as it is.
std::string format_float(double value) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, result.ptr);
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

// What was found, in the reader's words.
std::string describe(const toml::node& node) {
  // Anything that is not a string, integer, boolean, float, array or table is a date, time or
  // date-time node, so every such node is named "datetime".
  if (const auto* s = node.as_string()) return "string " + display_quoted(s->get());
  if (const auto* i = node.as_integer()) return "integer `" + std::to_string(i->get()) + "`";
  if (const auto* b = node.as_boolean()) return std::string("boolean `") + (b->get() ? "true" : "false") + "`";
  if (const auto* f = node.as_floating_point()) return "floating point `" + format_float(f->get()) + "`";
  if (node.is_array()) return "sequence";
  if (node.is_table()) return "map";
  return "datetime";
}

AppError invalid_type(std::string_view document, const toml::node& node, std::string_view expected) {
  return framed(document, place_of(node), "invalid type: " + describe(node) + ", expected " + std::string(expected));
}

AppResult<std::string> string_field(std::string_view document, const toml::node& node, std::string_view expected) {
  if (const auto* s = node.as_string()) return s->get();
  return err(invalid_type(document, node, expected));
}

AppResult<bool> bool_field(std::string_view document, const toml::node& node) {
  if (const auto* b = node.as_boolean()) return b->get();
  return err(invalid_type(document, node, "a boolean"));
}

// The reader's integers are signed 64-bit. A negative value is an "invalid value" rather than an
// "invalid type": -5 gives "invalid value: integer `-5`, expected u64". Any non-negative value
// fits the unsigned cast unchanged.
AppResult<std::uint64_t> u64_field(std::string_view document, const toml::node& node) {
  const auto* i = node.as_integer();
  if (i == nullptr) return err(invalid_type(document, node, "u64"));
  if (i->get() < 0) {
    return err(
        framed(document, place_of(node), "invalid value: integer `" + std::to_string(i->get()) + "`, expected u64"));
  }
  return static_cast<std::uint64_t>(i->get());
}

// The first element that is not a string stops the list, and that element's own place is framed:
// ["a", 1] marks the 1 with "expected a string".
AppResult<std::vector<std::string>> string_list_field(std::string_view document, const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr) return err(invalid_type(document, node, "a sequence"));
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const toml::node& element : *array) {
    auto text = string_field(document, element, "a string");
    if (!text) return err(std::move(text).error());
    out.push_back(std::move(text).value());
  }
  return out;
}

// Lines are 1-based. A line past the end gives an empty view, and a trailing '\r' stays in the
// returned text.
std::string_view line_at(std::string_view document, std::uint32_t line) {
  for (std::uint32_t n = 1; n < line; ++n) {
    const std::size_t end = document.find('\n');
    if (end == std::string_view::npos) return {};
    document.remove_prefix(end + 1);
  }
  return document.substr(0, document.find('\n'));
}

// Counts bytes that are not UTF-8 continuation bytes, so that columns are in characters as the
// reader counts them: "é=" is 3 bytes but 2 characters.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The raw text of one simple key (bare, "basic" or 'literal') at the start of `text`, or empty.
std::string_view leading_key(std::string_view text) {
  // In a quoted key, a backslash skips the next byte only in basic strings, so \" does not close
  // one; an unclosed quote gives empty. A bare key stops at the first byte outside A-Z, a-z, 0-9,
  // '_' and '-', so "a.b = 1" yields "a", which the '=' check in duplicate_root_key then rejects.
  if (text.empty()) return {};
  if (text[0] == '"' || text[0] == '\'') {
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[0] == '"' && text[i] == '\\') {
        ++i;
      } else if (text[i] == text[0]) {
        return text.substr(0, i + 1);
      }
    }
    return {};
  }
  std::size_t n = 0;
  auto bare = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  };
  while (n < text.size() && bare(text[n])) ++n;
  return text.substr(0, n);
}

// Whether a table header ("[t]" or "[[t]]") opens anywhere in a parsed document.
bool has_table_header(const toml::table& table, std::string_view document) {
  bool found = false;
  auto is_header = [&](const toml::node& node) {
    const auto& begin = node.source().begin;
    const std::string_view line = line_at(document, begin.line);
    // The column is used here as a byte offset into the line and is clamped to the line's length,
    // so a position past the end gives an empty rest.
    const std::string_view rest = line.substr(std::min(line.size(), static_cast<std::size_t>(begin.column - 1)));
    return rest.starts_with('[');
  };
  auto visit = [&](auto& self, const toml::node& node) -> void {
    if (found) return;
    if (const auto* t = node.as_table()) {
      if (!t->is_inline() && is_header(*t)) found = true;
      // Arrays are walked as well, so the table elements of a [[t]] header are found. Once found
      // is set, every further visit returns at once.
      for (const auto& [k, v] : *t) self(self, v);
    } else if (const auto* a = node.as_array()) {
      for (const auto& e : *a) self(self, e);
    }
  };
  for (const auto& [k, v] : table) visit(visit, v);
  return found;
}

// The reader reports a repeated key as a redefinition at the value after it; for a key of the document
// root the message names the key instead. Nothing when the error is not such a repetition.
std::optional<AppError> duplicate_root_key(std::string_view document, const toml::parse_error& e) {
  if (!e.description().starts_with(kRedefinition)) return std::nullopt;
  const std::uint32_t line_number = e.source().begin.line;
  const std::string_view line = line_at(document, line_number);

  // For a blank line, key_start is the line's length, and leading_key then returns empty.
  const std::size_t key_start = std::min(line.find_first_not_of(" \t"), line.size());
  const std::string_view raw_key = leading_key(line.substr(key_start));
  if (raw_key.empty()) return std::nullopt;
  std::size_t pos = line.find_first_not_of(" \t", key_start + raw_key.size());
  if (pos == std::string_view::npos || line[pos] != '=') return std::nullopt;  // dotted: not the root's
  pos = std::min(line.find_first_not_of(" \t", pos + 1), line.size());
  // The reader reports the redefinition at the value, so its column must be the one right after
  // "key =" and any blanks. For "  name = 2", pos is 9, so the error must be at column 10;
  // otherwise the repetition is elsewhere, for instance inside an inline table.
  if (characters(line.substr(0, pos)) + 1 != e.source().begin.column) return std::nullopt;

  // The key must be defined before any table header for it to belong to the root.
  std::size_t prefix_end = 0;
  // prefix_end ends up at the start of the repeated key's line, so the prefix holds only the lines
  // before it. If the prefix cannot be parsed on its own, the catch below leaves the error
  // unchanged.
  for (std::uint32_t n = 1; n < line_number; ++n) {
    const std::size_t end = document.find('\n', prefix_end);
    if (end == std::string_view::npos) return std::nullopt;
    prefix_end = end + 1;
  }
  try {
    if (has_table_header(toml::parse(document.substr(0, prefix_end)), document)) return std::nullopt;
    // Parsing "<raw key> = 0" lets the reader unquote and unescape the key, so "my key" in quotes
    // is named as `my key`. The probe table has exactly one entry.
    const toml::table probe = toml::parse(std::string(raw_key) + " = 0");
    const std::string key(probe.cbegin()->first.str());
    // The caret starts under the key's first character and spans the raw key, quotes included, in
    // characters.
    const Place at{line_number, static_cast<std::uint32_t>(characters(line.substr(0, key_start)) + 1),
                   characters(raw_key)};
    return framed(document, at, "duplicate key `" + key + "` in document root");
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

AppError syntax_error(std::string_view document, const toml::parse_error& e) {
  // Without a root duplicate, the frame has one caret at the reader's position and carries the
  // reader's own description.
  if (auto duplicate = duplicate_root_key(document, e)) return *std::move(duplicate);
  const auto& begin = e.source().begin;
  return framed(document, Place{begin.line, begin.column, 1}, e.description());
}

// Fills one field from its node; the error is the first value of the wrong kind.
AppResult<void> fill(Config& config, std::string_view key, const toml::node& node, std::string_view document) {
  // On an error the field is left untouched and the error is returned. The caller stops at the
  // first such error.
  auto assign = [](auto& field, auto&& result) -> AppResult<void> {
    if (!result) return err(std::move(result).error());
    field = std::move(result).value();
    return {};
  };
  if (key == "listen") return assign(config.listen, string_field(document, node, "a string"));
  if (key == "database") return assign(config.database, string_field(document, node, "path string"));
  if (key == "private_key_file") return assign(config.private_key_file, string_field(document, node, "path string"));
  if (key == "enrollment_token_sha256")
    return assign(config.enrollment_token_sha256, string_list_field(document, node));
  if (key == "session_minutes") return assign(config.session_minutes, u64_field(document, node));
  if (key == "trust_forwarded_for") return assign(config.trust_forwarded_for, bool_field(document, node));
  // Only names in kFieldNames reach fill, so the key here is "secure_cookies". A new field needs
  // its own branch above this line, or it would be read as a boolean into secure_cookies.
  return assign(config.secure_cookies, bool_field(document, node));
}

// parse_config silently skips root keys not listed here, including tables under other names.
constexpr std::string_view kFieldNames[] = {"listen",           "database",
                                            "private_key_file", "enrollment_token_sha256",
                                            "session_minutes",  "trust_forwarded_for",
                                            "secure_cookies"};

AppResult<Config> parse_config(std::string_view document) {
  toml::table root;
  try {
    root = toml::parse(document);
  } catch (const toml::parse_error& e) {
    return err(syntax_error(document, e));
  }

  struct Entry {
    std::string_view key;
    const toml::node* node;
    // The key's line and column; tuples compare by line first, then by column.
    std::tuple<std::uint32_t, std::uint32_t> at;
  };
  std::vector<Entry> entries;
  for (const auto& [key, node] : root) {
    const std::string_view name = key.str();
    if (std::find(std::begin(kFieldNames), std::end(kFieldNames), name) == std::end(kFieldNames)) continue;
    entries.push_back({name, &node, {key.source().begin.line, key.source().begin.column}});
  }
  // The reader's table is sorted by key; fields are checked in document order.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.at < b.at; });

  // Fields absent from the file keep Config's defaults; only the two checked below are required.
  Config config;
  bool has_private_key_file = false;
  bool has_enrollment_tokens = false;
  for (const Entry& entry : entries) {
    auto filled = fill(config, entry.key, *entry.node, document);
    if (!filled) return err(std::move(filled).error());
    has_private_key_file |= entry.key == "private_key_file";
    has_enrollment_tokens |= entry.key == "enrollment_token_sha256";
  }
  // The required-field checks run after every present field has passed its type check, so a wrong
  // type is reported before a missing field. These errors carry no frame.
  if (!has_private_key_file) return err(AppError::from_chain({"missing field `private_key_file`"}));
  if (!has_enrollment_tokens) return err(AppError::from_chain({"missing field `enrollment_token_sha256`"}));
  return config;
}

}  // namespace

AppResult<Config> load_config(const std::string& path) {
  auto text = read_text_file(path);
  // A failed read is returned with the path as context, and no parsing is attempted.
  if (!text) return err(std::move(text).error().context("lettura configurazione " + path));
  std::string_view document = *text;
  // The stripped view is what both the reader and the frames see, so the reported positions and
  // the shown lines agree.
  if (document.starts_with(kByteOrderMark)) document.remove_prefix(kByteOrderMark.size());
  return parse_config(document);
}

}  // namespace velmor
