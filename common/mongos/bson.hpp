// Owning BSON documents and the generic document values of the store layer.
#pragma once

#include <bson/bson.h>

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/mongos/decimal.hpp"
#include "common/mongos/timeval.hpp"

namespace orvik::mongos {

// One owner of one bson_t.
class Bson {
 public:
  Bson() { bson_init(&doc_); }
  explicit Bson(const bson_t* source) { bson_copy_to(source, &doc_); }
  Bson(const uint8_t* data, std::size_t length);
  Bson(const Bson& other) { bson_copy_to(&other.doc_, &doc_); }
  Bson(Bson&& other) noexcept { bson_steal(&doc_, &other.doc_), bson_init(&other.doc_); }
  // A bson_t may point into itself, so ownership moves only through bson_steal.
  Bson& operator=(Bson other) noexcept {
    bson_destroy(&doc_);
    bson_steal(&doc_, &other.doc_);
    bson_init(&other.doc_);
    return *this;
  }
  ~Bson() { bson_destroy(&doc_); }

  // An empty document with room for `bytes` before it must grow.
  static Bson WithCapacity(std::size_t bytes);
  // Parses canonical or relaxed extended JSON; an invalid text gives an empty document.
  static Bson FromJson(std::string_view json);

  const bson_t* get() const { return &doc_; }
  bson_t* get() { return &doc_; }
  // For driver calls that initialise a reply document themselves.
  bson_t* out() {
    bson_destroy(&doc_);
    return &doc_;
  }
  bool empty() const { return bson_empty(&doc_); }
  // The same bytes.
  bool operator==(const Bson& other) const { return bson_equal(&doc_, &other.doc_); }
  // Relaxed extended JSON, for messages and tests.
  std::string Json() const;

 private:
  bson_t doc_;
};

// A 12-byte ObjectId.
struct ObjectId {
  bson_oid_t oid{};
  static ObjectId New();
  std::string Hex() const;
  bool operator==(const ObjectId& other) const { return bson_oid_equal(&oid, &other.oid); }
};

// A value of a kind the layer has no type of its own for (binary data, regular expression,
// JavaScript code, timestamp, MinKey, MaxKey and the deprecated kinds), kept as its element so
// that it is written back unchanged, byte for byte.
class RawValue {
 public:
  // The value under the iterator.
  explicit RawValue(const bson_iter_t* iter);

  bson_type_t type() const;
  // An iterator positioned on the value, valid while this value lives unchanged.
  bson_iter_t Iter() const;
  // Appends the value under a key.
  void AppendTo(bson_t* doc, const char* key, int keyLength) const;
  // Same kind and same bytes.
  bool operator==(const RawValue& other) const { return element_ == other.element_; }

 private:
  Bson element_;  // the value as the one field of a document, under the empty key
};

struct Value;
using Array = std::vector<Value>;

// An unordered key/value document (field name to value).
struct M : std::map<std::string, Value, std::less<>> {
  using map::map;
};

// One pair of an ordered document.
struct Elem;

// An ordered document: its pairs stand in the order given. Its members are defined once Elem
// is complete, since Value, which Elem holds, holds D in turn.
struct D : std::vector<Elem> {
  D() noexcept;
  D(std::initializer_list<Elem> pairs);
  template <class It>
  D(It first, It last);
  D(const D& other);
  D(D&& other) noexcept;
  D& operator=(const D& other);
  D& operator=(D&& other) noexcept;
  ~D();
};

struct Null {
  bool operator==(const Null&) const = default;
};

// `uint64_t` holds only an unsigned value beyond the 64-bit signed range, which no document can
// store: AppendValue refuses it.
using ValueVariant = std::variant<Null, bool, int32_t, int64_t, double, std::string, Time, ObjectId, Decimal,
                                  bson_decimal128_t, Bson, M, D, Array, RawValue, uint64_t>;

// One document value. Integer literals stay 32-bit; use int64_t{} for a 64-bit value.
struct Value : ValueVariant {
  Value() : ValueVariant(Null{}) {}
  Value(Null v) : ValueVariant(v) {}
  Value(bool v) : ValueVariant(v) {}
  Value(int32_t v) : ValueVariant(v) {}
  Value(int64_t v) : ValueVariant(v) {}
  Value(double v) : ValueVariant(v) {}
  Value(const char* v) : ValueVariant(std::string(v)) {}
  Value(std::string v) : ValueVariant(std::move(v)) {}
  Value(std::string_view v) : ValueVariant(std::string(v)) {}
  Value(Time v) : ValueVariant(v) {}
  Value(ObjectId v) : ValueVariant(v) {}
  Value(Decimal v) : ValueVariant(std::move(v)) {}
  Value(bson_decimal128_t v) : ValueVariant(v) {}
  Value(Bson v) : ValueVariant(std::move(v)) {}
  Value(M v) : ValueVariant(std::move(v)) {}
  Value(D v) : ValueVariant(std::move(v)) {}
  Value(Array v) : ValueVariant(std::move(v)) {}
  Value(RawValue v) : ValueVariant(std::move(v)) {}
  // Every other standard integer type (unsigned, long long, size_t, uint64_t, short...): one
  // that a 32-bit integer holds stays 32-bit when its type is no wider, the rest become 64-bit.
  // An unsigned value beyond the 64-bit signed range is kept, and refused when it is stored.
  template <std::integral I>
    requires(!std::is_same_v<I, bool> && !std::is_same_v<I, int32_t> && !std::is_same_v<I, int64_t>)
  Value(I v) : ValueVariant(widened(v)) {}

  // The number as a 64-bit integer when it is one exactly: a 32- or 64-bit integer, or a double
  // without fraction within range. None for every other value, fractions and texts included.
  std::optional<int64_t> AsInt64() const;
  // The number as a double when a double holds it exactly: a 32-bit integer, a 64-bit one of at
  // most 53 bits, or a double. None for every other value.
  std::optional<double> AsDouble() const;

  // The value as each kind, or none when it holds another (nothing is converted): a text as a
  // view into the value, valid while it lives.
  std::optional<bool> AsBool() const;
  std::optional<std::string_view> AsString() const;
  std::optional<Time> AsTime() const;
  std::optional<ObjectId> AsObjectId() const;
  std::optional<Decimal> AsDecimal() const;
  // Any kind, documents and arrays included: a pointer to what it holds, or null for another
  // kind. As<T>() throws std::bad_variant_access instead.
  template <class T>
  const T* Get() const noexcept {
    return std::get_if<T>(this);
  }

  template <class T>
  bool Is() const {
    return std::holds_alternative<T>(*this);
  }

 private:
  template <std::integral I>
  static ValueVariant widened(I v) {
    if constexpr (sizeof(I) < sizeof(int32_t) || (std::is_signed_v<I> && sizeof(I) == sizeof(int32_t))) {
      return static_cast<int32_t>(v);
    } else if constexpr (std::is_signed_v<I>) {
      return static_cast<int64_t>(v);
    } else if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(v);
    } else {
      return static_cast<uint64_t>(v);
    }
  }

 public:
  template <class T>
  T& As() {
    return std::get<T>(*this);
  }
  template <class T>
  const T& As() const {
    return std::get<T>(*this);
  }
};

// Same kind and same content: numbers of different kinds differ, decimals compare by value,
// Decimal128 values and raw values by their bytes, documents pair by pair.
bool operator==(const Value& a, const Value& b);

struct Elem {
  std::string key{};
  Value value{};
  Elem(std::string_view k, Value v) : key(k), value(std::move(v)) {}
  Elem(const std::pair<const std::string, Value>& kv) : key(kv.first), value(kv.second) {}
  bool operator==(const Elem& other) const { return key == other.key && value == other.value; }
};

inline D::D() noexcept = default;
inline D::D(std::initializer_list<Elem> pairs) : vector(pairs) {}
template <class It>
D::D(It first, It last) : vector(first, last) {}
inline D::D(const D& other) = default;
inline D::D(D&& other) noexcept = default;
inline D& D::operator=(const D& other) = default;
inline D& D::operator=(D&& other) noexcept = default;
inline D::~D() = default;

// Appends one value under a key. Decimals take the two-place Decimal128 encoder; its
// failure is returned.
Error AppendValue(bson_t* doc, std::string_view key, const Value& value);
// Appends every pair of a document.
Error AppendDocument(bson_t* doc, const M& m);
Error AppendDocument(bson_t* doc, const D& d);
Error AppendDocument(bson_t* doc, const Bson& b);

// How embedded documents are read: as unordered maps or as ordered documents.
enum class DocumentForm { Map, Ordered };

// Reads one BSON value into a generic value: datetimes come back in UTC and Decimal128 as
// the driver's own value, embedded documents as M (or D), arrays as Array, every other kind as
// a RawValue. Written back with AppendValue, each value gives the same BSON element.
Value ReadValue(const bson_iter_t* iter, DocumentForm form = DocumentForm::Map);
// The value under the iterator as relaxed extended JSON, for messages: 1.5, "text",
// { "$oid" : "..." }.
std::string ValueJson(const bson_iter_t* iter);
// The error with the `_id` of the document it came from (ValueJson), when the document has one.
Error InDocumentOf(const Error& err, const bson_t* doc);
// Reads a whole document into M (keys that repeat keep the last value).
M ReadM(const bson_t* doc);
// Reads a whole document into D, every pair in its place; embedded documents become D.
D ReadD(const bson_t* doc);

}  // namespace orvik::mongos
