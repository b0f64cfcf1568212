// The entry's store set-up alone: a connection string that does not parse fails start-up.
#include <cstdlib>

#include "tool/orvik/entry.hpp"

int main() {
  ::setenv("ORVIK_USER_STORE_URL", "not a connection string", 1);
  orvik::model::InitFailure failure = orvik::initMongoDB();
  return failure && !failure.indexStop ? 0 : 1;
}
