// A record's JSON form as generic document values: the record-to-map conversion that the
// record-taking updates send as their `$set` and `$inc` bodies.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/mongos/bson.hpp"
#include "common/mongos/record.hpp"

namespace orvik::mongos {

// The text with each invalid UTF-8 sequence (the longest start of one) replaced by U+FFFD; NUL
// and every valid sequence stay as they are. Texts take this form on their way into JSON.
std::string ValidUtf8(std::string_view text);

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
  if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value || requires {
                  typename T::mapped_type;
                  value.empty();
                }) {
    return value.empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return value == T{};
  } else if constexpr (IsOptional<T>::value || std::is_pointer_v<T>) {
    return !value;
  } else {
    return false;
  }
}

// The JSON form of a generic value; false when it has none. An embedded BSON document takes
// the form of its values, as a map holding them does; the kinds kept raw the form of their
// parts (binary data its Base64 text).
bool valueJsonForm(const Value& value, Value& out);

template <class T>
bool jsonForm(const T& value, Value& out);

template <Record R>
bool recordJsonForm(const R& record, M& out) {
  bool ok = true;
  ForEachField<R>([&](const auto& field) {
    const auto& v = record.*(field.member);
    if (field.flags & kJsonSkip) return false;
    if ((field.flags & kJsonOmitEmpty) && isJsonEmpty(v)) return false;
    if constexpr (Record<std::remove_cvref_t<decltype(v)>>) {
      if (field.flags & kJsonInline) {
        ok = recordJsonForm(v, out);
        return !ok;
      }
    }
    Value member;
    ok = jsonForm(v, member);
    if (ok) out[std::string(field.JsonName())] = std::move(member);
    return !ok;
  });
  return ok;
}

template <class T>
bool jsonForm(const T& value, Value& out) {
  if constexpr (std::is_same_v<T, bool>) {
    out = value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    const double d = static_cast<double>(value);
    if (!std::isfinite(d)) return false;
    out = d;
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = ValidUtf8(value);
  } else if constexpr (std::is_same_v<T, Time>) {
    std::string text = value.RFC3339Nano();
    if (text.empty()) return false;
    out = std::move(text);
  } else if constexpr (std::is_same_v<T, Decimal>) {
    if (!value.HasBoundedText()) return false;
    out = value.String();
  } else if constexpr (std::is_same_v<T, ObjectId>) {
    out = value.Hex();
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    out = base64(value);
  } else if constexpr (IsVector<T>::value) {
    Array items;
    items.reserve(value.size());
    for (const auto& element : value) {
      if (!jsonForm(element, items.emplace_back())) return false;
    }
    out = std::move(items);
  } else if constexpr (IsOptional<T>::value || std::is_pointer_v<T>) {
    if (!value) {
      out = Null{};
      return true;
    }
    return jsonForm(*value, out);
  } else if constexpr (std::is_same_v<T, Value>) {
    return valueJsonForm(value, out);
  } else if constexpr (std::is_same_v<T, M>) {
    return valueJsonForm(Value(value), out);
  } else if constexpr (Record<T>) {
    M fields;
    if (!recordJsonForm(value, fields)) return false;
    out = std::move(fields);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this field type");
  }
  return true;
}

// Prints the JSON decoder's message for a form that is not an object, as the conversion
// through JSON text does.
void reportNotAnObject(const Value& form);

}  // namespace detail

// The value's JSON form as a map: keys are JSON names (the declared name where none),
// omit-when-empty and left-out fields are absent, numbers are 64-bit floats, times, decimals
// and ObjectIds texts. A value without a JSON form (NaN, infinities, a time outside years
// 0..9999, a decimal beyond Decimal::HasBoundedText) gives an empty map; a form that is not
// an object an empty map and one printed line; an absent argument (a null pointer or an empty
// optional) no map.
template <class T>
std::optional<M> JsonMap(const T& value) {
  Value form;
  if (!detail::jsonForm(value, form)) return M{};
  if (form.Is<Null>()) return std::nullopt;
  if (!form.Is<M>()) {
    detail::reportNotAnObject(form);
    return M{};
  }
  return std::move(form.As<M>());
}

}  // namespace orvik::mongos
