// Test access to the store: its address, fresh databases and raw reads that bypass the code
// under test.
#pragma once

#include <string>
#include <vector>

#include "common/mongos/bson.hpp"
#include "tests/support/driver.hpp"

namespace orvik::testing {

// The deployment under test: ORVIK_TEST_MONGODB_URL, else the embedded store of the harness.
std::string StoreBaseUrl();
// A database name no other test uses.
std::string UniqueDbName(const std::string& prefix);
// The connection string of a database of the deployment under test.
std::string StoreUrl(const std::string& database);

// A plain C driver client for checking and seeding stored data directly.
class RawStore {
 public:
  explicit RawStore(const std::string& database);
  void Drop();
  void Insert(const std::string& collection, const std::vector<mongos::Bson>& docs);
  // Deletes the document whose _id is this 64-bit number / every document matching the filter.
  void DeleteOne(const std::string& collection, int64_t id);
  void DeleteMany(const std::string& collection, const mongos::Bson& filter);
  // Creates one plain index, as another tool would.
  void CreateIndex(const std::string& collection, const mongos::Bson& keys, const std::string& name);
  // Inserts in ordered batches of 10000, for large seeds.
  void InsertBatched(const std::string& collection, const std::vector<mongos::Bson>& docs);
  int64_t Count(const std::string& collection) const;
  std::vector<mongos::Bson> FindAll(const std::string& collection,
                                    const mongos::Bson& sort = mongos::Bson()) const;
  std::vector<mongos::Bson> ListIndexes(const std::string& collection) const;
  std::vector<std::string> CollectionNames() const;
  const std::string& database() const { return database_; }

 private:
  std::string database_;
  ClientPtr client_;
};

}  // namespace orvik::testing
