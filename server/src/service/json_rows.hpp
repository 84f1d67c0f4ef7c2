// The portal's lists of stored rows as JSON text, written from the same field list the rows were read
// with: an array of one object per row, keyed by the field names in list order.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/row_fields.hpp"

namespace velmor::service {

// Whole numbers are written as JSON numbers, texts as JSON strings escaped by nlohmann's dump(); the
// texts were checked as UTF-8 when they were read.
// Objects are filled key by key in room reserved for every field, not from initializer lists, which
// build a two-element array per key first and made building a search's list several times slower.
template <class Row, class Fields>
std::string json_rows(const std::vector<Row>& rows, const Fields& fields) {
  using Json = nlohmann::ordered_json;
  Json list = Json::array();
  list.get_ptr<Json::array_t*>()->reserve(rows.size());
  for (const Row& row : rows) {
    Json& object = list.emplace_back(Json::object());
    object.get_ptr<Json::object_t*>()->reserve(std::tuple_size_v<Fields>);
    for_each_field(fields, row, [&](std::string_view name, const auto& value) { object.emplace(name, value); });
  }
  return list.dump();
}

}  // namespace velmor::service
