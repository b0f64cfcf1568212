// Record-to-map conversion: a record's JSON form as a generic key/value map.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "common/mongos/json_form.hpp"

namespace orvik::utils {

// A generic map of JSON values: every number a 64-bit float, times and decimals as texts.
using Map = nlohmann::json;

namespace detail {
Map toMap(const mongos::M& form);
}  // namespace detail

// The record's JSON form as a map: keys are JSON names (the declared name where none),
// omit-when-empty and left-out fields are absent, numbers are 64-bit floats. A value without
// a JSON form gives an empty map; a non-object an empty map and one printed line; an absent
// argument (a null pointer or an empty optional) an absent map.
template <class T>
std::optional<Map> Struct2Map(const T& value) {
  std::optional<mongos::M> form = mongos::JsonMap(value);
  if (!form) return std::nullopt;
  return detail::toMap(*form);
}

// A JSON value as a document value (numbers as doubles, objects as M); texts and keys take
// the one UTF-8 rule of the record-to-map conversion (ValidUtf8).
mongos::Value JsonToValue(const nlohmann::json& json);

}  // namespace orvik::utils
