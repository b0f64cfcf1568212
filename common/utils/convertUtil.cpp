#include "common/utils/convertUtil.hpp"

#include "common/log/log.hpp"

namespace orvik::utils {

namespace detail {

std::string base64(const std::vector<uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t chunk = (uint32_t{bytes[i]} << 16) |
                           (i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0) |
                           (i + 2 < bytes.size() ? uint32_t{bytes[i + 2]} : 0);
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

bool valueToJson(const mongos::Value& value, nlohmann::json& out) {
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, mongos::Null>) {
          out = nullptr;
          return true;
        } else if constexpr (std::is_same_v<T, bson_decimal128_t>) {
          char text[BSON_DECIMAL128_STRING];
          bson_decimal128_to_string(&v, text);
          out = text;
          return true;
        } else if constexpr (std::is_same_v<T, mongos::Bson>) {
          out = nlohmann::json::parse(v.Json(), nullptr, false);
          return !out.is_discarded();
        } else if constexpr (std::is_same_v<T, mongos::M> || std::is_same_v<T, mongos::D>) {
          out = nlohmann::json::object();
          for (const auto& [key, item] : v) {
            if (!valueToJson(item, out[key])) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, mongos::Array>) {
          out = nlohmann::json::array();
          for (const auto& item : v) {
            out.push_back(nullptr);
            if (!valueToJson(item, out.back())) return false;
          }
          return true;
        } else {
          return toJson(v, out);
        }
      },
      static_cast<const mongos::ValueVariant&>(value));
}

void reportNotAnObject(const nlohmann::json& form) {
  try {
    (void)form.get<nlohmann::json::object_t>();
  } catch (const nlohmann::json::exception& e) {
    log::WriteStdout(std::string(e.what()) + "\n");
  }
}

}  // namespace detail

mongos::Value JsonToValue(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::null: return mongos::Value(mongos::Null{});
    case nlohmann::json::value_t::boolean: return mongos::Value(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return mongos::Value(json.get<double>());
    case nlohmann::json::value_t::string: return mongos::Value(json.get<std::string>());
    case nlohmann::json::value_t::array: {
      mongos::Array items;
      for (const auto& item : json) items.push_back(JsonToValue(item));
      return mongos::Value(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      mongos::M map;
      for (const auto& [key, item] : json.items()) map[key] = JsonToValue(item);
      return mongos::Value(std::move(map));
    }
    default: return mongos::Value(mongos::Null{});
  }
}

}  // namespace orvik::utils
