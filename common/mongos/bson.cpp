/*
 * Converts between the layer's generic values and libbson documents, and supplies the owning
 * wrappers both directions rely on. Writing goes through AppendValue, which picks the libbson call
 * by the kind held and recurses through AppendDocument for nested documents and through itself for
 * arrays. Reading goes through ReadValue, which recurses the same way and falls back to a RawValue
 * for kinds without a case. Both work on borrowed bson_t and iterator pointers, so the source must
 * outlive the call. A failed append leaves the target partly written, and callers should discard
 * it.
 */
#include "common/mongos/bson.hpp"

#include <fmt/format.h>

#include "common/mongos/codec.hpp"
#include "common/mongos/internal/owners.hpp"

namespace orvik::mongos {

namespace {

// libbson takes key lengths as int. Passing the length explicitly lets a key be a view that has no
// terminating NUL.
int keyLength(std::string_view key) { return static_cast<int>(key.size()); }

}  // namespace

Bson Bson::WithCapacity(std::size_t bytes) {
  Bson out;
  // Small documents fit the bson_t itself (120 bytes); a larger one is allocated once at
  // this size.
  if (bytes > 120) {
    // The inline document is released before its storage is reused. bson_steal then takes over the
    // heap document, its struct included, so there is nothing further to free.
    bson_destroy(&out.doc_);
    bson_steal(&out.doc_, bson_sized_new(bytes));
  }
  return out;
}

Bson::Bson(const uint8_t* data, std::size_t length) {
  bson_t view;
  // The view only borrows the bytes and is refused when their length header disagrees with
  // `length`. The copy makes this object independent of the caller's buffer.
  if (bson_init_static(&view, data, length)) {
    bson_copy_to(&view, &doc_);
  } else {
    // doc_ has to be initialised on this path too, because the destructor destroys it
    // unconditionally. Refused bytes therefore become an empty document.
    bson_init(&doc_);
  }
}

Bson Bson::FromJson(std::string_view json) {
  Bson out;
  bson_error_t error{};
  bson_t* parsed = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()),
                                      static_cast<ssize_t>(json.size()), &error);
  if (parsed != nullptr) {
    bson_destroy(out.out());
    bson_copy_to(parsed, out.get());
    bson_destroy(parsed);
  }
  return out;
}

std::string Bson::Json() const {
  std::size_t length = 0;
  // The driver allocates this text and the wrapper owns it, so the result is copied out. A null
  // pointer, when the document cannot be rendered, becomes an empty string.
  DriverText text(bson_as_relaxed_extended_json(&doc_, &length));
  return text ? std::string(text.get(), length) : std::string();
}

ObjectId ObjectId::New() {
  ObjectId id;
  bson_oid_init(&id.oid, nullptr);
  return id;
}

std::string ObjectId::Hex() const {
  // 24 hex digits and the terminating NUL.
  char text[25];
  bson_oid_to_string(&oid, text);
  return text;
}

// Copies the element under an empty key, so the value no longer depends on the iterator's document
// and can later be appended under another key.
RawValue::RawValue(const bson_iter_t* iter) { bson_append_iter(element_.get(), "", 0, iter); }

// A fresh iterator stands before the first element, so one step is needed to reach the only field.
// It points into element_, which must not change or go away while the iterator is in use.
bson_iter_t RawValue::Iter() const {
  bson_iter_t iter;
  bson_iter_init(&iter, element_.get());
  bson_iter_next(&iter);
  return iter;
}

bson_type_t RawValue::type() const {
  bson_iter_t iter = Iter();
  return bson_iter_type(&iter);
}

void RawValue::AppendTo(bson_t* doc, const char* key, int keyLength) const {
  bson_iter_t iter = Iter();
  bson_append_iter(doc, key, keyLength, &iter);
}

std::optional<int64_t> Value::AsInt64() const {
  if (Is<int32_t>()) return As<int32_t>();
  if (Is<int64_t>()) return As<int64_t>();
  // 3.0 gives 3, while 2.5 truncates to 2, compares unequal and gives none. The upper bound is
  // exclusive because 2^63 is one more than int64 can hold.
  if (Is<double>()) {
    const double d = As<double>();
    // Range first: converting a double outside int64 is undefined, NaN included.
    if (d >= -0x1p63 && d < 0x1p63 && d == static_cast<double>(static_cast<int64_t>(d))) {
      return static_cast<int64_t>(d);
    }
  }
  return std::nullopt;
}

std::optional<double> Value::AsDouble() const {
  // Up to 2^53 every integer has its own double; 2^53 + 1 would round to 2^53. Larger values are
  // refused as a whole, even those such as 2^54 that a double could hold.
  constexpr int64_t kExact = int64_t{1} << 53;
  if (Is<int32_t>()) return As<int32_t>();
  if (Is<int64_t>() && As<int64_t>() >= -kExact && As<int64_t>() <= kExact) {
    return static_cast<double>(As<int64_t>());
  }
  if (Is<double>()) return As<double>();
  return std::nullopt;
}

namespace {

template <class T>
std::optional<T> held(const Value& v) {
  if (const T* inside = v.Get<T>()) return *inside;
  return std::nullopt;
}

}  // namespace

std::optional<bool> Value::AsBool() const { return held<bool>(*this); }
std::optional<std::string_view> Value::AsString() const {
  // Unlike the accessors built on held, this returns a view of the stored string and copies
  // nothing.
  if (const std::string* text = Get<std::string>()) return std::string_view(*text);
  return std::nullopt;
}
std::optional<Time> Value::AsTime() const { return held<Time>(*this); }
std::optional<ObjectId> Value::AsObjectId() const { return held<ObjectId>(*this); }
std::optional<Decimal> Value::AsDecimal() const { return held<Decimal>(*this); }

bool operator==(const Value& a, const Value& b) {
  // The kinds must match first, so int32 1 and int64 1 are unequal, and so are a Decimal and a
  // Decimal128 of the same amount. This check is also what keeps b.As<T>() below from throwing.
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = b.As<T>();
        if constexpr (std::is_same_v<T, Decimal>) {
          return x.Equal(y);
        } else if constexpr (std::is_same_v<T, bson_decimal128_t>) {
          return x.high == y.high && x.low == y.low;
        } else {
          return x == y;
        }
      },
      static_cast<const ValueVariant&>(a));
}

Error AppendValue(bson_t* doc, std::string_view key, const Value& value) {
  const char* k = key.data();
  int len = keyLength(key);
  return std::visit(
      [&](const auto& v) -> Error {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          bson_append_null(doc, k, len);
        } else if constexpr (std::is_same_v<T, bool>) {
          bson_append_bool(doc, k, len, v);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          bson_append_int32(doc, k, len, v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          bson_append_int64(doc, k, len, v);
        } else if constexpr (std::is_same_v<T, double>) {
          bson_append_double(doc, k, len, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          bson_append_utf8(doc, k, len, v.data(), static_cast<int>(v.size()));
        } else if constexpr (std::is_same_v<T, Time>) {
          bson_append_date_time(doc, k, len, v.UnixMilli());
        } else if constexpr (std::is_same_v<T, ObjectId>) {
          bson_append_oid(doc, k, len, &v.oid);
        } else if constexpr (std::is_same_v<T, Decimal>) {
          // The encoder runs before anything is appended, so a decimal it refuses leaves no field
          // behind for this key.
          auto [d128, err] = decimalEncoder(v);
          if (err) return err;
          bson_append_decimal128(doc, k, len, &d128);
        } else if constexpr (std::is_same_v<T, bson_decimal128_t>) {
          bson_append_decimal128(doc, k, len, &v);
        } else if constexpr (std::is_same_v<T, Bson>) {
          bson_append_document(doc, k, len, v.get());
        } else if constexpr (std::is_same_v<T, M> || std::is_same_v<T, D>) {
          // The child writes into the parent's buffer, and the parent cannot be used until the
          // matching end call. The end call therefore comes before the error is looked at.
          bson_t child;
          bson_append_document_begin(doc, k, len, &child);
          Error err = AppendDocument(&child, v);
          bson_append_document_end(doc, &child);
          if (err) return err;
        } else if constexpr (std::is_same_v<T, RawValue>) {
          v.AppendTo(doc, k, len);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          // Value keeps a uint64_t only above the int64 maximum, so 9223372036854775808 is the
          // first number to arrive here.
          return Error::Message(fmt::format("{} overflows int64", v));
        } else if constexpr (std::is_same_v<T, Array>) {
          bson_t child;
          bson_append_array_begin(doc, k, len, &child);
          for (std::size_t i = 0; i < v.size(); ++i) {
            // BSON arrays are documents whose keys are the decimal positions "0", "1", "2" and so
            // on. On failure the array is closed before returning, for the same reason as a nested
            // document.
            Error err = AppendValue(&child, std::to_string(i), v[i]);
            if (err) {
              bson_append_array_end(doc, &child);
              return err;
            }
          }
          bson_append_array_end(doc, &child);
        }
        return {};
      },
      static_cast<const ValueVariant&>(value));
}

namespace {

template <class Pairs>
Error appendPairs(bson_t* doc, const Pairs& pairs) {
  // Stops at the first pair that fails; the pairs before it stay in doc. An M is written in key
  // order, a D in the order of its pairs.
  for (const auto& [key, value] : pairs) {
    if (Error err = AppendValue(doc, key, value)) return err;
  }
  return {};
}

}  // namespace

Error AppendDocument(bson_t* doc, const M& m) { return appendPairs(doc, m); }

Error AppendDocument(bson_t* doc, const D& d) { return appendPairs(doc, d); }

Error AppendDocument(bson_t* doc, const Bson& b) {
  // Copies the encoded fields as they are, without looking for keys that doc already has.
  bson_concat(doc, b.get());
  return {};
}

// The form is handed down through nested documents and arrays, so one choice holds for the whole
// tree.
Value ReadValue(const bson_iter_t* iter, DocumentForm form) {
  switch (bson_iter_type(iter)) {
    case BSON_TYPE_BOOL: return Value(bson_iter_bool(iter));
    case BSON_TYPE_INT32: return Value(bson_iter_int32(iter));
    case BSON_TYPE_INT64: return Value(bson_iter_int64(iter));
    case BSON_TYPE_DOUBLE: return Value(bson_iter_double(iter));
    case BSON_TYPE_UTF8: {
      uint32_t length = 0;
      const char* text = bson_iter_utf8(iter, &length);
      // Built with the stored length, so a text containing NUL characters is not cut short.
      return Value(std::string(text, length));
    }
    case BSON_TYPE_DATE_TIME: return Value(Time::FromUnixMilli(bson_iter_date_time(iter)));
    case BSON_TYPE_OID: return Value(ObjectId{*bson_iter_oid(iter)});
    case BSON_TYPE_DECIMAL128: {
      bson_decimal128_t d128;
      bson_iter_decimal128(iter, &d128);
      // Stays in the driver's form and is not turned into a Decimal, so AsDecimal gives none for a
      // value read here.
      return Value(d128);
    }
    case BSON_TYPE_DOCUMENT: {
      bson_iter_t child;
      if (form == DocumentForm::Ordered) {
        D d;
        if (bson_iter_recurse(iter, &child)) {
          while (bson_iter_next(&child)) d.emplace_back(bson_iter_key(&child), ReadValue(&child, form));
        }
        return Value(std::move(d));
      }
      M m;
      if (bson_iter_recurse(iter, &child)) {
        while (bson_iter_next(&child)) m[bson_iter_key(&child)] = ReadValue(&child, form);
      }
      // The map sorts its fields by name and a repeated key keeps its last value. Ordered form
      // keeps both order and repeats.
      return Value(std::move(m));
    }
    case BSON_TYPE_ARRAY: {
      bson_iter_t child;
      Array a;
      if (bson_iter_recurse(iter, &child)) {
        while (bson_iter_next(&child)) a.push_back(ReadValue(&child, form));
      }
      return Value(std::move(a));
    }
    case BSON_TYPE_NULL: return Value(Null{});
    default: return Value(RawValue(iter));
  }
}

std::string ValueJson(const bson_iter_t* iter) {
  Bson one;
  bson_append_iter(one.get(), "v", 1, iter);
  const std::string json = one.Json();  // { "v" : <value> }
  constexpr std::string_view kOpen = "{ \"v\" : ", kClose = " }";
  // The opening is 8 characters and the closing 2. `{ "v" : 1.5 }` has 13, so 3 are kept from
  // position 8, giving 1.5. A text too short for both, such as the empty one after a failed
  // rendering, is returned as it is.
  if (json.size() < kOpen.size() + kClose.size()) return json;
  return json.substr(kOpen.size(), json.size() - kOpen.size() - kClose.size());
}

M ReadM(const bson_t* doc) {
  M m;
  bson_iter_t iter;
  if (bson_iter_init(&iter, doc)) {
    while (bson_iter_next(&iter)) m[bson_iter_key(&iter)] = ReadValue(&iter);
  }
  return m;
}

D ReadD(const bson_t* doc) {
  D d;
  bson_iter_t iter;
  if (bson_iter_init(&iter, doc)) {
    while (bson_iter_next(&iter))
      d.emplace_back(bson_iter_key(&iter), ReadValue(&iter, DocumentForm::Ordered));
  }
  return d;
}

Error InDocumentOf(const Error& err, const bson_t* doc) {
  bson_iter_t id;
  // Only a top-level _id counts. Without one the error goes back unchanged.
  if (!bson_iter_init_find(&id, doc, "_id")) return err;
  return err.InDocument(ValueJson(&id));
}

}  // namespace orvik::mongos
