// Declarative reading of records: a record type lists its fields once, in declaration order, and
// both of its JSON forms follow from that list: an object with exactly these keys (other keys
// skipped, none repeated, every required one present) or an array of the values in field order.
//
// A record type is made readable by one specialisation:
//
//   template <>
//   struct strict_json::Schema<RevealReq> {
//     static constexpr auto value = record<RevealReq>(
//         "struct RevealReq",
//         field<&RevealReq::reason>("reason"),
//         optional_field<&RevealReq::ticket>("ticket"));
//   };
//
// and then read with strict_json::decode<RevealReq>(text). An optional field keeps the value the record
// is constructed with when its key is absent, or when an array ends before it. Null is accepted for
// no field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "json/error.hpp"
#include "json/reader.hpp"
#include "result.hpp"
#include "secret.hpp"
#include "uuid.hpp"

namespace velmor::strict_json {

template <class T>
struct Field {
  std::string_view name;
  bool required = true;
  bool (*read)(Reader&, T&) = nullptr;
};

template <class T, std::size_t N>
struct RecordSchema {
  std::string_view name;  // as messages name the record: "struct EscrowMetadata"
  std::array<Field<T>, N> fields;
};

template <class T>
struct Schema;

template <class T>
concept Record = requires {
  Schema<T>::value;
};

// Field values. Each reads one value and refuses any other JSON type, null included.
[[nodiscard]] bool read_value(Reader& reader, std::string& out);
[[nodiscard]] bool read_value(Reader& reader, SecretBuffer& out);  // unescapes straight into `out`
[[nodiscard]] bool read_value(Reader& reader, std::uint64_t& out);
[[nodiscard]] bool read_value(Reader& reader, std::uint32_t& out);
[[nodiscard]] bool read_value(Reader& reader, Uuid& out);
template <Record T>
[[nodiscard]] bool read_value(Reader& reader, T& out);

namespace detail {

template <class>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
  using Class = C;
};

// Reads the value in front of the reader only as far as its description needs, and fails with
// "invalid type: <description>, expected <expected>".
bool fail_type(Reader& reader, Token found, std::size_t at, std::string_view expected);
bool fail_invalid_length(Reader& reader, std::string_view record, std::size_t given, std::size_t fields,
                         std::size_t at);
bool fail_field(Reader& reader, std::string_view what, std::string_view field, std::size_t at);
// Puts the failed value's place in front of the path of a data error from inside it.
void prefix_path(Reader& reader, std::string_view key);
void prefix_path(Reader& reader, std::size_t index);

template <class T, std::size_t N>
bool read_object(Reader& reader, T& out, const RecordSchema<T, N>& schema) {
  if (!reader.begin_object()) return false;
  std::array<bool, N> seen{};
  bool more = true;
  std::string_view key;
  std::size_t at = 0;
  while (reader.next_key(more, key, at) && more) {
    std::size_t i = 0;
    while (i < N && schema.fields[i].name != key) ++i;
    if (i == N) {
      if (!reader.skip_value()) return false;
      continue;
    }
    if (seen[i]) return fail_field(reader, "duplicate field", schema.fields[i].name, at);
    seen[i] = true;
    if (!schema.fields[i].read(reader, out)) {
      prefix_path(reader, schema.fields[i].name);
      return false;
    }
  }
  if (reader.failed()) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (schema.fields[i].required && !seen[i]) return fail_field(reader, "missing field", schema.fields[i].name, at);
  }
  return true;
}

template <class T, std::size_t N>
bool read_array(Reader& reader, T& out, const RecordSchema<T, N>& schema) {
  if (!reader.begin_array()) return false;
  bool more = true;
  std::size_t at = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (!reader.next_element(more, at)) return false;
    if (!more) {
      for (std::size_t j = i; j < N; ++j) {
        if (schema.fields[j].required) return fail_invalid_length(reader, schema.name, i, N, at);
      }
      return true;
    }
    if (!schema.fields[i].read(reader, out)) {
      prefix_path(reader, i);
      return false;
    }
  }
  return reader.end_array();
}

}  // namespace detail

template <auto Member>
constexpr auto field(std::string_view name) {
  using T = typename detail::MemberOf<decltype(Member)>::Class;
  return Field<T>{name, true, [](Reader& reader, T& out) { return read_value(reader, out.*Member); }};
}

template <auto Member>
constexpr auto optional_field(std::string_view name) {
  auto f = field<Member>(name);
  f.required = false;
  return f;
}

template <class T, class... F>
constexpr auto record(std::string_view name, F... fields) {
  return RecordSchema<T, sizeof...(F)>{name, {fields...}};
}

template <class T, std::size_t N>
[[nodiscard]] bool read_record(Reader& reader, T& out, const RecordSchema<T, N>& schema) {
  Token token{};
  if (!reader.peek(token)) return false;
  if (token == Token::Object) return detail::read_object(reader, out, schema);
  if (token == Token::Array) return detail::read_array(reader, out, schema);
  return detail::fail_type(reader, token, reader.offset(), schema.name);
}

template <Record T>
bool read_value(Reader& reader, T& out) {
  return read_record(reader, out, Schema<T>::value);
}

// Reads a whole text as one record, surrounded by nothing but white space. A record that fails
// after it was read, on trailing text, is released through its destructor.
template <Record T>
Result<T, JsonDecodeError> decode(std::string_view text) {
  T value{};
  Reader reader(text);
  if (!read_value(reader, value) || !reader.finish()) return err(std::move(reader.error()));
  return value;
}

}  // namespace velmor::strict_json
