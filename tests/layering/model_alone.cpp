// The job's store set-up alone: a setting without a database is refused before any store is
// contacted.
#include <cstdlib>

#include "tool/orvik/model/init.hpp"

int main() {
  ::setenv("ORVIK_USER_STORE_URL", "mongodb://127.0.0.1:1", 1);
  orvik::model::InitFailure failure = orvik::model::InitMongoDB();
  return failure && !failure.indexStop ? 0 : 1;
}
