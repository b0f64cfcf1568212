// orvik: brings the statistics store's schema into shape, then copies the user accounts into
// its registration log.
#include <cstdlib>
#include <ctime>

#include "common/log/log.hpp"
#include "tool/orvik/model/init.hpp"
#include "tool/orvik/service/service.hpp"

namespace {

orvik::mongos::Error initMongoDB() {
  orvik::mongos::Error err = orvik::model::InitMongoDB();
  if (err) orvik::log::Error("InitMongoDB err", {orvik::log::E(err)});
  return err;
}

// Times of later log lines and decoded store times are shown in this zone; without the zone
// data the C library falls back to UTC.
void setLocalZone() {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
}

}  // namespace

int main() {
  if (initMongoDB()) return EXIT_FAILURE;
  setLocalZone();
  if (orvik::service::SyncUserInfo()) return EXIT_FAILURE;
  return EXIT_SUCCESS;
}
