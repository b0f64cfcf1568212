#include "common/utils/convertUtil.hpp"

namespace orvik::utils {

namespace detail {

namespace {

Map toJson(const mongos::Value& value) {
  if (value.Is<bool>()) return value.As<bool>();
  if (value.Is<double>()) return value.As<double>();
  if (value.Is<std::string>()) return value.As<std::string>();
  if (value.Is<mongos::Array>()) {
    Map items = Map::array();
    for (const auto& item : value.As<mongos::Array>()) items.push_back(toJson(item));
    return items;
  }
  if (value.Is<mongos::M>()) return toMap(value.As<mongos::M>());
  return nullptr;  // a JSON form holds nothing else
}

}  // namespace

Map toMap(const mongos::M& form) {
  Map map = Map::object();
  for (const auto& [key, item] : form) map[key] = toJson(item);
  return map;
}

}  // namespace detail

mongos::Value JsonToValue(const nlohmann::json& json) {
  // Texts with invalid UTF-8 keep a replacement character rather than failing the dump.
  return mongos::ParseJson(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
      .value_or(mongos::Value(mongos::Null{}));
}

}  // namespace orvik::utils
