// Compile-time field tables of records and the one BSON encoder/decoder that walks them.
#pragma once

#include <bson/bson.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/mongos/bson.hpp"
#include "common/mongos/codec.hpp"

namespace orvik::mongos {

// How a field takes part in the stored and the JSON form.
enum FieldFlag : unsigned {
  kNoFlags = 0,
  kJsonOmitEmpty = 1u << 0,   // left out of JSON when empty
  kJsonSkip = 1u << 1,        // never in JSON
  kStoreOmitEmpty = 1u << 2,  // left out of the stored form when empty (an `_id` the store assigns)
  kJsonInline = 1u << 3,      // an embedded record whose fields stand at the top level in JSON
};

// One field: declared name, stored name, JSON name (empty: the declared name), flags, member.
template <class R, class T>
struct FieldDef {
  using Type = T;
  std::string_view name{};
  std::string_view stored{};
  std::string_view json{};
  T R::*member;
  unsigned flags = kNoFlags;

  std::string_view JsonName() const { return json.empty() ? name : json; }
};

template <class R, class T>
constexpr FieldDef<R, T> Field(std::string_view name, std::string_view stored, std::string_view json,
                               T R::*member, unsigned flags = kNoFlags) {
  return FieldDef<R, T>{name, stored, json, member, flags};
}

// A record declares `static constexpr auto kFields = std::tuple{Field(...), ...};`.
template <class T>
concept Record = requires { std::tuple_size<std::remove_cvref_t<decltype(T::kFields)>>::value; };

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// Calls fn(field) for every field of R, in declared order, until fn returns true.
template <Record R, class Fn>
constexpr bool ForEachField(Fn&& fn) {
  return std::apply([&](const auto&... field) { return (fn(field) || ...); }, R::kFields);
}

template <Record R>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<std::remove_cvref_t<decltype(R::kFields)>>;

// The position in R's table of the first field for which pred holds; kFieldCount<R> for none.
// Usable at compile time.
template <Record R, class Pred>
constexpr std::size_t FindField(Pred pred) {
  std::size_t index = kFieldCount<R>;
  std::size_t at = 0;
  ForEachField<R>([&](const auto& field) {
    if (pred(field)) {
      index = at;
      return true;
    }
    ++at;
    return false;
  });
  return index;
}

// True when the value is its type's zero value (empty text, 0, false, zero time, ...).
template <class T>
bool IsEmptyValue(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value) {
    return value.empty();
  } else if constexpr (std::is_same_v<T, Time>) {
    return value.IsZero();
  } else if constexpr (std::is_same_v<T, ObjectId>) {
    return value == ObjectId{};
  } else if constexpr (std::is_same_v<T, Decimal>) {
    return false;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return value == T{};
  } else if constexpr (requires { value.has_value(); }) {
    return !value.has_value();
  } else {
    return false;
  }
}

template <Record R>
Error EncodeRecord(bson_t* doc, const R& record);
template <Record R>
Error DecodeRecord(const bson_t* doc, R* record, std::string_view* failedKey = nullptr);

// Appends one field value under its stored name.
template <class T>
Error EncodeField(bson_t* doc, std::string_view key, const T& value) {
  const char* k = key.data();
  const int len = static_cast<int>(key.size());
  if constexpr (std::is_same_v<T, bool>) {
    bson_append_bool(doc, k, len, value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    bson_append_utf8(doc, k, len, value.data(), static_cast<int>(value.size()));
  } else if constexpr (std::is_same_v<T, uint64_t> || std::is_same_v<T, uint32_t>) {
    if constexpr (std::is_same_v<T, uint64_t>) {
      if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return detail::OverflowsInt64(value);
      }
      bson_append_int64(doc, k, len, static_cast<int64_t>(value));
    } else {
      bson_append_int64(doc, k, len, value);
    }
  } else if constexpr (std::is_same_v<T, int64_t>) {
    bson_append_int64(doc, k, len, value);
  } else if constexpr (std::is_integral_v<T>) {
    bson_append_int32(doc, k, len, value);
  } else if constexpr (std::is_floating_point_v<T>) {
    bson_append_double(doc, k, len, static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, Time>) {
    bson_append_date_time(doc, k, len, value.UnixMilli());
  } else if constexpr (std::is_same_v<T, Decimal>) {
    auto [d128, err] = Registry.Encode(&value);
    if (err) return err;
    bson_append_decimal128(doc, k, len, &d128);
  } else if constexpr (std::is_same_v<T, ObjectId>) {
    bson_append_oid(doc, k, len, &value.oid);
  } else if constexpr (std::is_same_v<T, Value>) {
    return AppendValue(doc, key, value);
  } else if constexpr (IsVector<T>::value) {
    bson_t child;
    bson_append_array_begin(doc, k, len, &child);
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (Error err = EncodeField(&child, std::to_string(i), value[i])) {
        bson_append_array_end(doc, &child);
        return err;
      }
    }
    bson_append_array_end(doc, &child);
  } else if constexpr (Record<T>) {
    bson_t child;
    bson_append_document_begin(doc, k, len, &child);
    Error err = EncodeRecord(&child, value);
    bson_append_document_end(doc, &child);
    return err;
  } else {
    static_assert(sizeof(T) == 0, "no stored form for this field type");
  }
  return {};
}

// Fills one field from the BSON value under the iterator.
template <class T>
Error DecodeField(const bson_iter_t* iter, T* out) {
  const bson_type_t type = bson_iter_type(iter);
  auto mismatch = [&](std::string_view into) { return detail::CannotDecode(type, into); };
  if constexpr (std::is_same_v<T, bool>) {
    if (type == BSON_TYPE_NULL) return *out = false, Error{};
    if (type != BSON_TYPE_BOOL) return mismatch("a boolean");
    *out = bson_iter_bool(iter);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (type == BSON_TYPE_NULL) return out->clear(), Error{};
    if (type != BSON_TYPE_UTF8 && type != BSON_TYPE_SYMBOL) return mismatch("a string");
    uint32_t length = 0;
    // A symbol is read as its text, as the driver's own string reading takes it.
    const char* text =
        type == BSON_TYPE_SYMBOL ? bson_iter_symbol(iter, &length) : bson_iter_utf8(iter, &length);
    out->assign(text, length);
  } else if constexpr (std::is_integral_v<T>) {
    int64_t wide = 0;
    switch (type) {
      case BSON_TYPE_INT32: wide = bson_iter_int32(iter); break;
      case BSON_TYPE_INT64: wide = bson_iter_int64(iter); break;
      case BSON_TYPE_NULL: wide = 0; break;
      case BSON_TYPE_DOUBLE: {
        double d = bson_iter_double(iter);
        // Range first: converting a double outside int64 is undefined, NaN included.
        if (!(d >= -0x1p63 && d < 0x1p63) || d != static_cast<double>(static_cast<int64_t>(d))) {
          return mismatch("an integer type");
        }
        wide = static_cast<int64_t>(d);
        break;
      }
      default: return mismatch("an integer type");
    }
    if constexpr (std::is_unsigned_v<T>) {
      if (wide < 0 || static_cast<uint64_t>(wide) > std::numeric_limits<T>::max()) {
        return detail::OverflowsUnsigned(wide);
      }
    } else if constexpr (sizeof(T) < sizeof(int64_t)) {
      if (wide < std::numeric_limits<T>::min() || wide > std::numeric_limits<T>::max()) {
        return detail::OverflowsBits(wide, sizeof(T) * 8);
      }
    }
    *out = static_cast<T>(wide);
  } else if constexpr (requires { Registry.Decode(iter, out); }) {
    return Registry.Decode(iter, out);  // times, decimals, floats
  } else if constexpr (std::is_same_v<T, ObjectId>) {
    if (type != BSON_TYPE_OID) return mismatch("an ObjectId");
    out->oid = *bson_iter_oid(iter);
  } else if constexpr (std::is_same_v<T, Value>) {
    *out = ReadValue(iter);
  } else if constexpr (IsVector<T>::value) {
    out->clear();
    if (type == BSON_TYPE_NULL) return {};
    if (type != BSON_TYPE_ARRAY) return mismatch("a list");
    bson_iter_t child;
    bson_iter_recurse(iter, &child);
    while (bson_iter_next(&child)) {
      out->emplace_back();
      if (Error err = DecodeField(&child, &out->back())) {
        return err.InField(bson_iter_key(&child), BsonTypeName(bson_iter_type(&child)));
      }
    }
  } else if constexpr (Record<T>) {
    if (type != BSON_TYPE_DOCUMENT) return mismatch("a record");
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(iter, &length, &data);
    bson_t child;
    if (!bson_init_static(&child, data, length)) return mismatch("a record");
    return DecodeRecord(&child, out);
  } else {
    static_assert(sizeof(T) == 0, "no decoder for this field type");
  }
  return {};
}

// Appends every field of the record under its stored name, empty texts included.
template <Record R>
Error EncodeRecord(bson_t* doc, const R& record) {
  Error err;
  ForEachField<R>([&](const auto& field) {
    const auto& value = record.*(field.member);
    if ((field.flags & kStoreOmitEmpty) && IsEmptyValue(value)) return false;
    err = EncodeField(doc, field.stored, value);
    return static_cast<bool>(err);
  });
  return err;
}

namespace detail {
template <Record R, std::size_t I>
Error decodeFieldAt(const bson_iter_t* iter, R* record) {
  return DecodeField(iter, &(record->*(std::get<I>(R::kFields).member)));
}
}  // namespace detail

// The stored names of a record with their decoders, for a lookup by key at run time.
template <Record R>
struct StoredFieldIndex {
  struct Entry {
    std::string_view stored{};
    Error (*decode)(const bson_iter_t*, R*);
  };
  static constexpr std::size_t kSize = std::tuple_size_v<std::remove_cvref_t<decltype(R::kFields)>>;
  static constexpr auto kEntries = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Entry, kSize>{Entry{std::get<I>(R::kFields).stored, &detail::decodeFieldAt<R, I>}...};
  }(std::make_index_sequence<kSize>{});
};

// Fills the record from a document: fields the document lacks keep their value, document
// fields the record does not name are ignored. On a failure, `failedKey` (when given) names the
// stored field whose value could not be decoded; it points into the document.
template <Record R>
Error DecodeRecord(const bson_t* doc, R* record, std::string_view* failedKey) {
  using Index = StoredFieldIndex<R>;
  bson_iter_t iter;
  if (!bson_iter_init(&iter, doc)) return Error::Decode("invalid BSON document");
  // Stored documents mostly follow the declared order, so the search starts after the field
  // found last and usually hits at once.
  std::size_t next = 0;
  while (bson_iter_next(&iter)) {
    const std::string_view key(bson_iter_key(&iter), bson_iter_key_len(&iter));
    for (std::size_t tried = 0; tried < Index::kSize; ++tried) {
      const std::size_t at = (next + tried) % Index::kSize;
      if (Index::kEntries[at].stored != key) continue;
      if (Error err = Index::kEntries[at].decode(&iter, record)) {
        if (failedKey != nullptr) *failedKey = key;
        return err.InField(key, BsonTypeName(bson_iter_type(&iter)));
      }
      next = at + 1;
      break;
    }
  }
  return {};
}

template <Record R>
Error AppendDocument(bson_t* doc, const R& record) {
  return EncodeRecord(doc, record);
}

namespace detail {
template <class T>
constexpr bool typedValue();
}  // namespace detail

// Whether every value the record stores has a type of its own (a text, a number, a time, an id,
// a Decimal128, or a record or list of those: no generic Value, whose documents a caller
// builds) under a stored name that is not empty. The driver's check of an inserted document
// (no empty key; its UTF-8 check finds nothing in libbson 1.23) then has nothing to find.
template <Record R>
constexpr bool FullyTyped() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return ((!std::get<I>(R::kFields).stored.empty() &&
             detail::typedValue<typename std::remove_cvref_t<decltype(std::get<I>(R::kFields))>::Type>()) &&
            ...);
  }(std::make_index_sequence<kFieldCount<R>>{});
}

namespace detail {
template <class T>
constexpr bool typedValue() {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_arithmetic_v<T> ||
                std::is_same_v<T, Time> || std::is_same_v<T, Decimal> || std::is_same_v<T, ObjectId>) {
    return true;
  } else if constexpr (IsVector<T>::value) {
    return typedValue<typename T::value_type>();
  } else if constexpr (Record<T>) {
    return FullyTyped<T>();
  } else {
    return false;
  }
}
}  // namespace detail

// The record as a new document: a fresh ObjectId `_id` first when the record brings none, as
// the store expects of inserted documents.
template <Record R>
Error EncodeForInsert(bson_t* doc, const R& record) {
  constexpr std::size_t kId = FindField<R>([](const auto& field) { return field.stored == "_id"; });
  bool hasId = false;
  if constexpr (kId < kFieldCount<R>) {
    constexpr auto field = std::get<kId>(R::kFields);
    hasId = !((field.flags & kStoreOmitEmpty) && IsEmptyValue(record.*(field.member)));
  }
  if (!hasId) {
    bson_oid_t oid;
    bson_oid_init(&oid, nullptr);
    bson_append_oid(doc, "_id", 3, &oid);
  }
  return EncodeRecord(doc, record);
}

// Any document form (M, D, Bson or a record) as its own BSON document.
template <class Doc>
Result<Bson> ToBson(const Doc& doc) {
  Bson out;
  Error err = AppendDocument(out.get(), doc);
  return {std::move(out), std::move(err)};
}

namespace detail {

template <Record R>
using Stamper = Error (*)(R&, const Time&);

template <Record R, std::size_t I>
Error stampAt(R& record, const Time& time) {
  constexpr auto field = std::get<I>(R::kFields);
  if constexpr (std::is_same_v<typename decltype(field)::Type, Time>) {
    record.*(field.member) = time;
    return {};
  } else {
    return NotATime(field.name);
  }
}

template <Record R>
Error stampNothing(R&, const Time&) {
  return {};
}

// What stamping the field with this declared name does: set it, refuse it (not a point in
// time), or nothing when the record has no such field.
template <Record R>
Stamper<R> stamperFor(std::string_view name) {
  static constexpr auto kStampers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Stamper<R>, sizeof...(I)>{&stampAt<R, I>...};
  }(std::make_index_sequence<kFieldCount<R>>{});
  const std::size_t at = FindField<R>([&](const auto& field) { return field.name == name; });
  return at < kFieldCount<R> ? kStampers[at] : &stampNothing<R>;
}

}  // namespace detail

// Sets the field with the given declared name to the time, when the record has one.
// A field of that name that is not a point in time is refused.
template <Record R>
Error StampField(R& record, std::string_view name, const Time& time) {
  return detail::stamperFor<R>(name)(record, time);
}

// StampField for the two stamped names, their fields found once per record type.
template <Record R>
Error StampCreatedAt(R& record, const Time& time) {
  static const detail::Stamper<R> stamp = detail::stamperFor<R>("CreatedAt");
  return stamp(record, time);
}
template <Record R>
Error StampUpdatedAt(R& record, const Time& time) {
  static const detail::Stamper<R> stamp = detail::stamperFor<R>("UpdatedAt");
  return stamp(record, time);
}

// A list element's stamps before a batch insert: UpdatedAt, then CreatedAt, one clock reading.
template <Record R>
Error StampListElement(R& record) {
  const Time now = Time::Now();
  if (Error err = StampUpdatedAt(record, now)) return err;
  return StampCreatedAt(record, now);
}

// Sets every field to its value in a default-made record. Texts and lists keep the memory they
// hold, so a record filled again and again allocates only when a value outgrows it.
template <Record R>
void ResetRecord(R& record) {
  // GCC 12 takes a default-made record of one field for unused here.
  [[maybe_unused]] static const R kDefault{};
  ForEachField<R>([&](const auto& field) {
    record.*(field.member) = kDefault.*(field.member);
    return false;
  });
}

}  // namespace orvik::mongos
