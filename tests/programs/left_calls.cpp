// A program of another team's that leaves calls running when it ends: sixteen threads each make
// one read with a 200 ms deadline against a store that never answers it, and main then returns
// (or, with "exit", calls std::exit) while the workers still run those calls.
//
// usage: left_calls URL [return|exit]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/mongos/manager.hpp"
#include "common/mongos/mongo_tool.hpp"

int main(int argc, char** argv) {
  using namespace orvik::mongos;
  if (argc < 2) return 64;
  auto manager = NewManager(argv[1]);
  if (Error err = manager->Connect()) {
    std::fprintf(stderr, "left_calls: %s\n", err.Text().c_str());
    return 3;
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&manager] {
      M found;
      (void)MongoTool(manager, "t")
          .FindOne(Context::Background().WithTimeout(std::chrono::milliseconds(200)), &found, M{});
    });
  }
  for (auto& thread : threads) thread.join();
  if (argc > 2 && std::strcmp(argv[2], "exit") == 0) std::exit(0);
  return 0;
}
