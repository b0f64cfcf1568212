// The plain C driver objects the tests use to seed and check stores, each with its owner.
// Tests reach the driver directly, not through the store layer's internal headers.
#pragma once

#include <mongoc/mongoc.h>

#include <memory>

namespace orvik::testing {

template <auto Destroy>
struct Destroyer {
  template <class T>
  void operator()(T* object) const noexcept {
    Destroy(object);
  }
};

using UriPtr = std::unique_ptr<mongoc_uri_t, Destroyer<mongoc_uri_destroy>>;
using ClientPtr = std::unique_ptr<mongoc_client_t, Destroyer<mongoc_client_destroy>>;
using CursorPtr = std::unique_ptr<mongoc_cursor_t, Destroyer<mongoc_cursor_destroy>>;

}  // namespace orvik::testing
