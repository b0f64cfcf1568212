// What the collection tool's reads fill: targets and their list form, known from their types.
#pragma once

#include <type_traits>
#include <vector>

#include "common/mongos/bson.hpp"
#include "common/mongos/error.hpp"
#include "common/mongos/record.hpp"

namespace orvik::mongos {

// A target's list form, known from its type: a pointer to a vector passes; a null pointer or
// a target given by value is "interface must be a  Ptr"; a pointer to anything else is
// "interface must be a  slice".
template <class T>
struct ListElement {
  using type = void;
};
template <class E, class A>
struct ListElement<std::vector<E, A>*> {
  using type = E;
};

// True for a pointer to a vector: the one target form that list operations fill.
template <class Target>
inline constexpr bool kIsListPointer =
    !std::is_void_v<typename ListElement<std::remove_cvref_t<Target>>::type>;

template <class Target>
Error validSlice(const Target& target) {
  using T = std::remove_cvref_t<Target>;
  if constexpr (!std::is_pointer_v<T>) {
    return Error::Message("interface must be a  Ptr");
  } else {
    if (target == nullptr) return Error::Message("interface must be a  Ptr");
    if constexpr (std::is_void_v<typename ListElement<T>::type>) {
      return Error::Message("interface must be a  slice");
    } else {
      return {};
    }
  }
}

// Decodes a document into a target element: a record, a raw document, a key/value map or an
// ordered document.
template <class T>
Error DecodeInto(const bson_t* doc, T* out) {
  if constexpr (Record<T>) {
    Error err = DecodeRecord(doc, out);
    return err ? InDocumentOf(err, doc) : err;
  } else if constexpr (std::is_same_v<T, Bson>) {
    *out = Bson(doc);
    return {};
  } else if constexpr (std::is_same_v<T, M>) {
    *out = ReadM(doc);
    return {};
  } else if constexpr (std::is_same_v<T, D>) {
    *out = ReadD(doc);
    return {};
  } else {
    static_assert(sizeof(T) == 0, "a target is a record, Bson, M or D");
  }
}

}  // namespace orvik::mongos
