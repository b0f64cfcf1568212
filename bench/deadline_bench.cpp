// What a deadline costs a call: a read by _id, an insert and a find-and-modify, each made with
// no deadline and with a two-second one (a fresh context per call, as a service gives each
// request), against one store.
//   ORVIK_BENCH_MONGODB_URL=mongodb://127.0.0.1:PORT deadline_bench [CALLS [ROUNDS]]
// Each round runs CALLS calls of every kind both ways, the order of the two ways alternating
// from round to round; printed is the median over the rounds of the mean time of a call, and
// how many connections toward the store the kernel saw opened while the deadline calls ran.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/mongos/mongo_tool.hpp"

namespace mongos = orvik::mongos;
using mongos::Context;
using mongos::Error;
using mongos::M;

namespace {

void check(const Error& err, const char* what) {
  if (!err) return;
  std::fprintf(stderr, "%s failed: %s\n", what, err.Text().c_str());
  std::exit(1);
}

// The local ports of every TCP socket toward `port` that the kernel lists, whatever its state
// (connections a client closed stay listed in TIME_WAIT for a minute).
std::set<std::string> socketsToward(int port) {
  std::set<std::string> found;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote;
      fields >> slot >> local >> remote;
      if (remote.size() > 4 && remote.substr(remote.size() - 4) == wanted) found.insert(local);
    }
  }
  return found;
}

int portOf(const std::string& url) {
  auto colon = url.rfind(':');
  return colon == std::string::npos ? 27017 : std::atoi(url.c_str() + colon + 1);
}

struct Kind {
  const char* name;
  std::function<Error(const Context&)> call;
};

// Microseconds per call of `calls` calls, each with a context of its own.
double timeCalls(const Kind& kind, int calls, bool deadline) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    Context ctx =
        deadline ? Context::Background().WithTimeout(std::chrono::seconds(2)) : Context::Background();
    check(kind.call(ctx), kind.name);
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / calls;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const char* base = std::getenv("ORVIK_BENCH_MONGODB_URL");
  if (base == nullptr) {
    std::fprintf(stderr, "set ORVIK_BENCH_MONGODB_URL\n");
    return 64;
  }
  const int calls = argc > 1 ? std::atoi(argv[1]) : 300;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  auto manager = mongos::NewManager(std::string(base) + "/bench_deadline");
  check(manager->Connect(), "connect");
  mongos::MongoTool tool(manager, "latency");
  (void)tool.DeleteMany(Context::Background(), M{});
  check(tool.InsertOneTiny(Context::Background(), M{{"_id", 1}, {"n", 0}}), "seed");

  int64_t inserted = 0;
  const std::vector<Kind> kinds = {
      {"read by _id",
       [&](const Context& ctx) {
         M found;
         return tool.FindOne(ctx, &found, M{{"_id", 1}});
       }},
      {"insert",
       [&](const Context& ctx) {
         return tool.InsertOneTiny(ctx, M{{"n", ++inserted}});
       }},
      {"find-and-modify",
       [&](const Context& ctx) {
         M found;
         return tool.FindOneAndUpdateReturnTiny(ctx, &found, M{{"_id", 1}}, M{{"$inc", M{{"n", 1}}}}, true);
       }},
  };
  // Warm up both ways, so that every connection the calls need is open before counting.
  for (const auto& kind : kinds) {
    timeCalls(kind, 20, false);
    timeCalls(kind, 20, true);
  }

  const int port = portOf(base);
  std::vector<std::vector<double>> plain(kinds.size()), bounded(kinds.size());
  size_t opened = 0;
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < kinds.size(); ++k) {
      for (bool deadline : round % 2 ? std::vector{true, false} : std::vector{false, true}) {
        auto before = socketsToward(port);
        double us = timeCalls(kinds[k], calls, deadline);
        (deadline ? bounded : plain)[k].push_back(us);
        if (!deadline) continue;
        for (const auto& socket : socketsToward(port)) opened += before.count(socket) == 0;
      }
    }
  }

  std::printf("deadline calls: %d calls of each kind per round, %d rounds, median of the round means\n",
              calls, rounds);
  std::printf("  %-16s %12s %14s %8s\n", "call", "plain (us)", "deadline (us)", "ratio");
  for (size_t k = 0; k < kinds.size(); ++k) {
    double p = median(plain[k]), d = median(bounded[k]);
    std::printf("  %-16s %12.1f %14.1f %7.2fx\n", kinds[k].name, p, d, d / p);
  }
  std::printf("  connections opened toward the store during %d deadline calls: %zu\n",
              calls * rounds * static_cast<int>(kinds.size()), opened);
  return 0;
}
