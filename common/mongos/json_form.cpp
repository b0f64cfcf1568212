/*
 * Turns generic document values into values that plain JSON can express: maps, arrays, texts,
 * doubles, booleans and null. valueJsonForm picks a branch by the kind a value holds: containers
 * recurse, raw BSON kinds go to rawJsonForm (which comes back for a code's scope), and the rest go
 * to the header's jsonForm. Strings, document keys and the raw kinds' texts pass through ValidUtf8
 * on the way. A false at any depth gives up the whole value, and since results are built aside
 * first, `out` is then left as it was.
 */
#include "common/mongos/json_form.hpp"

#include "common/log/log.hpp"

namespace orvik::mongos {

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Plain char may be signed; without the cast a byte such as 0xE2 would compare below 0x80 and be
  // copied as ASCII.
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = byte(i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // The sequence length and the range its second byte must lie in (no overlong forms, no
    // surrogates, nothing above U+10FFFF).
    std::size_t length = 0;
    // Only the second byte ever has a narrower range. Leads that match no branch below (0x80 to
    // 0xC1, 0xF5 and up) keep length 0 and are replaced on their own.
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // `end` stops at the first byte that doesn't fit, and that byte is read again as a new lead.
    // E2 82 41 gives one U+FFFD for E2 82, then "A"; ED A0 80, a surrogate, gives three, as A0 is
    // already outside ED's range.
    std::size_t end = i + 1;
    while (length != 0 && end < i + length && end < text.size()) {
      const uint8_t next = byte(end);
      if (next < low || next > high) break;
      low = 0x80, high = 0xBF;
      ++end;
    }
    if (length != 0 && end == i + length) {
      out.append(text.substr(i, length));
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD for the longest invalid start, as Unicode recommends
    }
    i = end;
  }
  return out;
}

namespace detail {

namespace {

std::string base64(const uint8_t* bytes, std::size_t size);

// The kinds kept raw take the JSON form of their parts: binary data its Base64 text, code and
// symbols their text, the structured kinds an object of their parts, the marker kinds (MinKey,
// MaxKey, undefined) an empty object.
bool rawJsonForm(const RawValue& raw, Value& out) {
  bson_iter_t iter = raw.Iter();
  switch (raw.type()) {
    case BSON_TYPE_BINARY: {
      bson_subtype_t subtype;
      uint32_t length = 0;
      const uint8_t* data = nullptr;
      bson_iter_binary(&iter, &subtype, &length, &data);
      // An empty binary gives an empty text: with length 0 the encoder's loop never reads `data`.
      out = base64(data, length);
      return true;
    }
    case BSON_TYPE_CODE: {
      uint32_t length = 0;
      const char* code = bson_iter_code(&iter, &length);
      out = ValidUtf8(std::string_view(code, length));
      return true;
    }
    case BSON_TYPE_SYMBOL: {
      uint32_t length = 0;
      const char* symbol = bson_iter_symbol(&iter, &length);
      out = ValidUtf8(std::string_view(symbol, length));
      return true;
    }
    case BSON_TYPE_REGEX: {
      const char* options = nullptr;
      const char* pattern = bson_iter_regex(&iter, &options);
      out = M{{"Pattern", ValidUtf8(pattern)}, {"Options", ValidUtf8(options)}};
      return true;
    }
    case BSON_TYPE_TIMESTAMP: {
      uint32_t seconds = 0, increment = 0;
      bson_iter_timestamp(&iter, &seconds, &increment);
      // A double holds every 32-bit unsigned number exactly, so neither part is rounded.
      out = M{{"T", double(seconds)}, {"I", double(increment)}};
      return true;
    }
    case BSON_TYPE_DBPOINTER: {
      uint32_t length = 0;
      const char* collection = nullptr;
      const bson_oid_t* oid = nullptr;
      bson_iter_dbpointer(&iter, &length, &collection, &oid);
      out = M{{"DB", ValidUtf8(std::string_view(collection, length))}, {"Pointer", ObjectId{*oid}.Hex()}};
      return true;
    }
    case BSON_TYPE_CODEWSCOPE: {
      uint32_t length = 0, scopeLength = 0;
      const uint8_t* scopeData = nullptr;
      const char* code = bson_iter_codewscope(&iter, &length, &scopeLength, &scopeData);
      bson_t scope;
      Value scopeForm;
      // The scope is read in place from the raw value's bytes, without a copy. Bytes that are no
      // BSON document, or a scope value with no JSON form, fail the whole code value.
      if (!bson_init_static(&scope, scopeData, scopeLength) ||
          !valueJsonForm(Value(ReadM(&scope)), scopeForm)) {
        return false;
      }
      out = M{{"Code", ValidUtf8(std::string_view(code, length))}, {"Scope", std::move(scopeForm)}};
      return true;
    }
    default: out = M{}; return true;
  }
}

}  // namespace

std::string base64(const std::vector<uint8_t>& bytes) { return base64(bytes.data(), bytes.size()); }

namespace {

std::string base64(const uint8_t* bytes, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  // Takes three bytes at a time, missing ones counted as zero bits and their characters written as
  // "=". The single byte 0x4D makes the chunk 0x4D0000, whose first two groups are 19 and 16:
  // "TQ==".
  for (std::size_t i = 0; i < size; i += 3) {
    const uint32_t chunk = (uint32_t{bytes[i]} << 16) | (i + 1 < size ? uint32_t{bytes[i + 1]} << 8 : 0) |
                           (i + 2 < size ? uint32_t{bytes[i + 2]} : 0);
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

}  // namespace

bool valueJsonForm(const Value& value, Value& out) {
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          out = Null{};
          return true;
        } else if constexpr (std::is_same_v<T, bson_decimal128_t>) {
          // A decimal NaN or infinity becomes text here, whereas the same value held as a double
          // has no JSON form.
          char text[BSON_DECIMAL128_STRING];
          bson_decimal128_to_string(&v, text);
          out = std::string(text);
          return true;
        } else if constexpr (std::is_same_v<T, Bson>) {
          return valueJsonForm(Value(ReadM(v.get())), out);
        } else if constexpr (std::is_same_v<T, RawValue>) {
          return rawJsonForm(v, out);
        } else if constexpr (std::is_same_v<T, M> || std::is_same_v<T, D>) {
          M fields;
          for (const auto& [key, item] : v) {
            // Keys that are equal once made valid, or repeated in a D, share one slot and the
            // later value stays: a D of a:1, a:2 gives a:2.
            if (!valueJsonForm(item, fields[ValidUtf8(key)])) return false;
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
          // Integers become doubles in jsonForm, so 2^53 + 1 would come out as 2^53. A kind that
          // jsonForm doesn't know fails to compile there.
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
