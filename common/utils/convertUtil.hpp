// Record-to-map conversion: a record's JSON form as a generic key/value map.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/mongos/record.hpp"

namespace orvik::utils {

// A generic map of JSON values: every number a 64-bit float, times and decimals as texts.
using Map = nlohmann::json;

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

std::string base64(const std::vector<uint8_t>& bytes);

// Empty as JSON's omit-when-empty sees it: zero numbers, false, empty texts, lists and maps,
// absent references. Points in time, decimals, ObjectIds and records are never empty.
template <class T>
bool isJsonEmpty(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || mongos::IsVector<T>::value ||
                requires { typename T::mapped_type; value.empty(); }) {
    return value.empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return value == T{};
  } else if constexpr (IsOptional<T>::value || std::is_pointer_v<T>) {
    return !value;
  } else {
    return false;
  }
}

// Fills `out` with the JSON form of a value; false when the value has none (NaN, infinities,
// a time outside years 0..9999).
template <class T>
bool toJson(const T& value, nlohmann::json& out);

template <mongos::Record R>
bool recordToJson(const R& record, nlohmann::json& out) {
  if (!out.is_object()) out = nlohmann::json::object();
  bool ok = true;
  mongos::ForEachField<R>([&](const auto& field) {
    const auto& v = record.*(field.member);
    if (field.flags & mongos::kJsonSkip) return false;
    if ((field.flags & mongos::kJsonOmitEmpty) && isJsonEmpty(v)) return false;
    if constexpr (mongos::Record<std::remove_cvref_t<decltype(v)>>) {
      if (field.flags & mongos::kJsonInline) {
        ok = recordToJson(v, out);
        return !ok;
      }
    }
    nlohmann::json member;
    ok = toJson(v, member);
    if (ok) out[std::string(field.JsonName())] = std::move(member);
    return !ok;
  });
  return ok;
}

bool valueToJson(const mongos::Value& value, nlohmann::json& out);

template <class T>
bool toJson(const T& value, nlohmann::json& out) {
  if constexpr (std::is_same_v<T, bool>) {
    out = value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    const double d = static_cast<double>(value);
    if (!std::isfinite(d)) return false;
    out = d;
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = value;
  } else if constexpr (std::is_same_v<T, mongos::Time>) {
    std::string text = value.RFC3339Nano();
    if (text.empty()) return false;
    out = std::move(text);
  } else if constexpr (std::is_same_v<T, mongos::Decimal>) {
    out = value.String();
  } else if constexpr (std::is_same_v<T, mongos::ObjectId>) {
    out = value.Hex();
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    out = base64(value);
  } else if constexpr (mongos::IsVector<T>::value) {
    out = nlohmann::json::array();
    for (const auto& element : value) {
      nlohmann::json item;
      if (!toJson(element, item)) return false;
      out.push_back(std::move(item));
    }
  } else if constexpr (IsOptional<T>::value || std::is_pointer_v<T>) {
    if (!value) {
      out = nullptr;
      return true;
    }
    return toJson(*value, out);
  } else if constexpr (std::is_same_v<T, mongos::Value> || std::is_same_v<T, mongos::M>) {
    return valueToJson(mongos::Value(value), out);
  } else if constexpr (mongos::Record<T>) {
    out = nlohmann::json::object();
    return recordToJson(value, out);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this field type");
  }
  return true;
}

// Prints the decoder's message when a JSON form is not an object.
void reportNotAnObject(const nlohmann::json& form);

}  // namespace detail

// The record's JSON form as a map: keys are JSON names (the declared name where none),
// omit-when-empty and left-out fields are absent, numbers are 64-bit floats. A value without
// a JSON form gives an empty map; a non-object an empty map and one printed line; an absent
// argument (a null pointer or an empty optional) an absent map.
template <class T>
std::optional<Map> Struct2Map(const T& value) {
  nlohmann::json form;
  if (!detail::toJson(value, form)) return Map::object();
  if (form.is_null()) return std::nullopt;
  if (!form.is_object()) {
    detail::reportNotAnObject(form);
    return Map::object();
  }
  return form;
}

// A JSON value as a document value (numbers as doubles, objects as M).
mongos::Value JsonToValue(const nlohmann::json& json);

}  // namespace orvik::utils
