#include "common/mongos/json_form.hpp"

#include <nlohmann/json.hpp>

#include "common/log/log.hpp"

namespace orvik::mongos {

namespace {

Value fromJson(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::boolean: return Value(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return Value(json.get<double>());
    case nlohmann::json::value_t::string: return Value(json.get<std::string>());
    case nlohmann::json::value_t::array: {
      Array items;
      items.reserve(json.size());
      for (const auto& item : json) items.push_back(fromJson(item));
      return Value(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      M map;
      for (const auto& [key, item] : json.items()) map[key] = fromJson(item);
      return Value(std::move(map));
    }
    default: return Value(Null{});
  }
}

}  // namespace

std::optional<Value> ParseJson(std::string_view text) {
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return fromJson(json);
}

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

bool valueJsonForm(const Value& value, Value& out) {
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          out = Null{};
          return true;
        } else if constexpr (std::is_same_v<T, bson_decimal128_t>) {
          char text[BSON_DECIMAL128_STRING];
          bson_decimal128_to_string(&v, text);
          out = std::string(text);
          return true;
        } else if constexpr (std::is_same_v<T, Bson>) {
          auto parsed = ParseJson(v.Json());
          if (!parsed) return false;
          out = std::move(*parsed);
          return true;
        } else if constexpr (std::is_same_v<T, M> || std::is_same_v<T, D>) {
          M fields;
          for (const auto& [key, item] : v) {
            if (!valueJsonForm(item, fields[key])) return false;
          }
          out = std::move(fields);
          return true;
        } else if constexpr (std::is_same_v<T, Array>) {
          Array items;
          items.reserve(v.size());
          for (const auto& item : v) {
            if (!valueJsonForm(item, items.emplace_back())) return false;
          }
          out = std::move(items);
          return true;
        } else {
          return jsonForm(v, out);
        }
      },
      static_cast<const ValueVariant&>(value));
}

void reportNotAnObject(const Value& form) {
  // The JSON library's own text for decoding a non-object into a map, with its type names.
  std::string_view type = "number";
  if (form.Is<Array>()) type = "array";
  if (form.Is<std::string>()) type = "string";
  if (form.Is<bool>()) type = "boolean";
  log::WriteStdout("[json.exception.type_error.302] type must be object, but is " + std::string(type) + "\n");
}

}  // namespace detail

}  // namespace orvik::mongos
