// The model packages alone: the initialisation sequence over an unconnected manager stops at
// its first package with that package's message.
#include "common/mongos/manager.hpp"
#include "models/index.hpp"

int main() {
  orvik::mongos::MgoManager = orvik::mongos::NewManager("mongodb://127.0.0.1:1/alone");
  orvik::mongos::Error stop = orvik::models::InitIndex();
  return stop.Text() == "app_info model set index err ==>[client is disconnected]" ? 0 : 1;
}
