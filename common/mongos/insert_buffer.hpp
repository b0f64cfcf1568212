// The reused documents of batch inserts.
#pragma once

#include <cstddef>
#include <vector>

#include "common/mongos/bson.hpp"
#include "common/mongos/error.hpp"
#include "common/mongos/record.hpp"

namespace orvik::mongos {

class MongoTool;

// The documents of one batch insert, encoded as records are appended (MongoTool::InsertBuffered).
// Each document keeps its memory from one batch to the next, so a buffer
// used page after page allocates only when a page outgrows the ones before.
class InsertBuffer {
 public:
  // Stamps UpdatedAt, then CreatedAt, of the record with one clock reading, as InsertMany
  // does, and encodes it as the next document.
  template <Record R>
  Error Append(R& record) {
    if (Error err = StampListElement(record)) return err;
    if (used_ == docs_.size()) docs_.push_back(Bson::WithCapacity(roomAfter(lastLength_)));
    bson_t* doc = docs_[used_].get();
    bson_reinit(doc);
    if (Error err = EncodeForInsert(doc, record)) return err;
    lastLength_ = doc->len;
    typed_ = typed_ && FullyTyped<R>();
    ++used_;
    return {};
  }
  // Forgets the appended documents, keeping their memory.
  void Clear() {
    used_ = 0;
    typed_ = true;
  }
  // Forgets the document appended last (one the store would refuse, say).
  void DropLast() {
    if (used_ > 0) --used_;
  }
  // The size in bytes of the document appended last; 0 when there is none.
  std::size_t LastSize() const { return used_ > 0 ? docs_[used_ - 1].get()->len : 0; }
  std::size_t size() const { return used_; }
  bool empty() const { return used_ == 0; }

  // Room for a document after one of `lastLength` bytes: alike records are so encoded once into
  // their final buffer, neither growing step by step nor rounded up to a power of two.
  static std::size_t roomAfter(std::size_t lastLength) { return lastLength + lastLength / 8; }

 private:
  friend class MongoTool;
  std::vector<Bson> docs_;
  std::size_t used_ = 0;
  std::size_t lastLength_ = 0;
  bool typed_ = true;  // every document appended was encoded from a fully typed record
};

}  // namespace orvik::mongos
