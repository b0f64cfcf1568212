/*
 * Turns document values into JSON and JSON back into document values, recursing through nested
 * arrays and objects: toMap and toJson call each other on the way out, JsonToValue calls itself on
 * the way back.
 */
#include "common/utils/convertUtil.hpp"

namespace orvik::utils {

namespace detail {

namespace {

Map toJson(const mongos::Value& value) {
  if (value.Is<bool>()) return value.As<bool>();
  if (value.Is<double>()) return value.As<double>();
  if (value.Is<std::string>()) return value.As<std::string>();
  if (value.Is<mongos::Array>()) {
    // Set as an array up front, so that an empty one comes out as [] and not as null.
    Map items = Map::array();
    for (const auto& item : value.As<mongos::Array>()) items.push_back(toJson(item));
    return items;
  }
  if (value.Is<mongos::M>()) return toMap(value.As<mongos::M>());
  return nullptr;  // a JSON form holds nothing else
}

}  // namespace

Map toMap(const mongos::M& form) {
  // Likewise an object from the start: a form with no keys gives {}, not null.
  Map map = Map::object();
  for (const auto& [key, item] : form) map[key] = toJson(item);
  return map;
}

}  // namespace detail

mongos::Value JsonToValue(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::boolean: return json.get<bool>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    // Integers beyond 2^53 are rounded to the nearest double: 9007199254740993 becomes
    // 9007199254740992.
    case nlohmann::json::value_t::number_float: return json.get<double>();
    case nlohmann::json::value_t::string: return mongos::ValidUtf8(json.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      mongos::Array items;
      items.reserve(json.size());
      for (const auto& item : json) items.push_back(JsonToValue(item));
      return items;
    }
    case nlohmann::json::value_t::object: {
      mongos::M map;
      for (const auto& [key, item] : json.items()) map[mongos::ValidUtf8(key)] = JsonToValue(item);
      return map;
    }
    // JSON null lands here, as do binary and discarded values.
    default: return mongos::Null{};
  }
}

}  // namespace orvik::utils
