// The portal's lists of stored rows as JSON text, written from the same field list the rows were read
// with: an array of one object per row, keyed by the field names in list order.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "db/row_fields.hpp"
#include "json/string_escape.hpp"
#include "platform/heap.hpp"
#include "service/json_answer.hpp"

namespace velmor::service {

// The widest whole number written: "-9223372036854775808".
inline constexpr std::size_t kJsonIntegerRoom = 20;

inline void append_json_value(std::string& out, std::int64_t value) {
  char digits[kJsonIntegerRoom];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

inline void append_json_value(std::string& out, const std::string& text) { append_json_string(out, text); }

inline std::size_t json_value_room(std::int64_t) { return kJsonIntegerRoom; }

// Room for the text with its quotation marks and no escape, which is what the portal's texts mostly
// are; a text with escapes makes the answer grow past it.
inline std::size_t json_value_room(const std::string& text) { return text.size() + 2; }

// The bytes of nlohmann's compact dump() of the same rows as an ordered_json array of objects: keys in
// list order, whole numbers as JSON numbers, texts escaped as append_json_string does. It is written
// straight into the answer's one buffer, reserved once for the rows as they are, so that a list of
// several MB is never held twice (as a document and as its text), and grows only for escapes. The
// rows are let go as soon as they are written. The texts were checked as UTF-8 when they were read, so
// every byte is passed on as it is.
template <class Row, class Fields>
std::string json_rows(std::vector<Row>&& rows, const Fields& fields) {
  const std::vector<Row> taken = std::move(rows);
  std::size_t room = 2;
  for (const Row& row : taken) {
    room += 2 + 1;
    for_each_field(fields, row, [&](std::string_view name, const auto& value) {
      room += name.size() + 2 + 1 + json_value_room(value) + 1;
    });
  }
  std::string out;
  out.reserve(room);
  out += '[';
  for (const Row& row : taken) {
    if (&row != taken.data()) out += ',';
    out += '{';
    bool first = true;
    for_each_field(fields, row, [&](std::string_view name, const auto& value) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, name);
      out += ':';
      append_json_value(out, value);
    });
    out += '}';
  }
  out += ']';
  return out;
}

// The 200 answer listing the rows. After a list of platform::kLargeBlock or more, what its rows took
// goes back to the kernel, and its own block does once it is written (see there).
template <class Row, class Fields>
Response rows_response(std::vector<Row>&& rows, const Fields& fields) {
  std::string body = json_rows(std::move(rows), fields);
  if (body.size() >= platform::kLargeBlock) platform::release_free_memory();
  return json_response(200, std::move(body));
}

}  // namespace velmor::service
