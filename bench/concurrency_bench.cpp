// Calls from many threads through one manager against the same calls written directly on the C
// driver's client pool, in the same run and against the same store: reads by _id from 1, 4 and
// 16 threads, through the layer with no deadline and with a two-second one (a fresh context per
// call), through the layer with a command observer, and through the driver alone.
//   ORVIK_BENCH_MONGODB_URL=mongodb://127.0.0.1:PORT concurrency_bench [CALLS [ROUNDS [WAY]]]
// CALLS is the number of calls of each thread (default 2000) and ROUNDS the rounds (default 7);
// the three ways run in turn within each round, the order rotating from round to round. Printed
// per thread count and way: the median over the rounds of calls per second, of the 99th
// percentile of a call's latency and of the client's processor time per call (user and system
// time of the whole client process: the calling threads and the threads that run calls for them,
// steadier than wall time on a small machine that also runs the store), and the layer's
// throughput as a ratio of the driver's.
// WAY (0: driver pool, 1: layer, 2: layer with deadlines, 3: layer observed) runs that way alone, one thread,
// for a profiler.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/driver_pool_calls.h"
#include "common/mongos/mongo_tool.hpp"

namespace mongos = orvik::mongos;
using mongos::Context;
using mongos::Error;
using mongos::M;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDocuments = 100;

struct Figures {
  double callsPerSecond;
  double p99Us;
  double cpuUsPerCall;
};

// User and system time of this process, in microseconds.
double processCpuUs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

// Runs `calls` calls on each of `threads` threads; a failed call ends the benchmark.
Figures run(int threads, int calls, const std::function<bool(int64_t id)>& call) {
  std::vector<std::vector<double>> latencies(threads);
  const double cpuStart = processCpuUs();
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      auto& mine = latencies[t];
      mine.reserve(calls);
      for (int i = 0; i < calls; ++i) {
        const auto begin = Clock::now();
        if (!call((t * calls + i) % kDocuments)) {
          std::fprintf(stderr, "a call failed\n");
          std::exit(1);
        }
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
      }
    });
  }
  for (auto& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpuTotal = processCpuUs() - cpuStart;
  std::vector<double> all;
  for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
  std::sort(all.begin(), all.end());
  return {threads * calls / seconds, all[all.size() * 99 / 100], cpuTotal / (threads * calls)};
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
  const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  const std::string url = std::string(base) + "/bench_concurrency";
  auto manager = mongos::NewManager(url);
  if (Error err = manager->Connect()) {
    std::fprintf(stderr, "connect failed: %s\n", err.Text().c_str());
    return 1;
  }
  mongos::MongoTool tool(manager, "reads");
  // The same calls through a manager whose commands an observer counts.
  auto observedManager = mongos::NewManager(url);
  std::atomic<int64_t> observed{0};
  observedManager->SetCommandObserver([&observed](const mongos::CommandEvent&) { ++observed; });
  if (Error err = observedManager->Connect()) {
    std::fprintf(stderr, "connect failed: %s\n", err.Text().c_str());
    return 1;
  }
  mongos::MongoTool observedTool(observedManager, "reads");
  (void)tool.DeleteMany(Context::Background(), M{});
  for (int64_t id = 0; id < kDocuments; ++id) {
    if (Error err = tool.InsertOneTiny(Context::Background(), M{{"_id", id}, {"n", id}})) {
      std::fprintf(stderr, "seed failed: %s\n", err.Text().c_str());
      return 1;
    }
  }
  driver_pool* driver = driver_pool_open(url.c_str());
  if (driver == nullptr) {
    std::fprintf(stderr, "the driver's pool could not connect\n");
    return 1;
  }

  struct Way {
    const char* name;
    std::function<bool(int64_t)> call;
  };
  const std::vector<Way> ways = {
      {"driver pool",
       [&](int64_t id) { return driver_pool_find_by_id(driver, "bench_concurrency", "reads", id); }},
      {"layer",
       [&](int64_t id) {
         M found;
         return !tool.FindOne(Context::Background(), &found, M{{"_id", id}}) && !found.empty();
       }},
      {"layer+deadline",
       [&](int64_t id) {
         M found;
         const Context ctx = Context::Background().WithTimeout(std::chrono::seconds(2));
         return !tool.FindOne(ctx, &found, M{{"_id", id}}) && !found.empty();
       }},
      {"layer, observed",
       [&](int64_t id) {
         M found;
         return !observedTool.FindOne(Context::Background(), &found, M{{"_id", id}}) && !found.empty();
       }},
  };
  if (argc > 3) {
    const Figures f = run(1, calls, ways.at(static_cast<size_t>(std::atoi(argv[3]))).call);
    std::printf("%.0f calls/s, p99 %.0f us, cpu %.1f us per call\n", f.callsPerSecond, f.p99Us,
                f.cpuUsPerCall);
    driver_pool_close(driver);
    return 0;
  }
  const std::vector<int> threadCounts = {1, 4, 16};
  // Every connection each way needs is open before anything is timed.
  for (int threads : threadCounts) {
    for (const auto& way : ways) run(threads, 20, way.call);
  }
  // figures[t][w]: one value per round.
  std::vector<std::vector<std::vector<double>>> rate(threadCounts.size(),
                                                     std::vector<std::vector<double>>(ways.size()));
  auto p99 = rate, cpu = rate;
  for (int round = 0; round < rounds; ++round) {
    for (size_t t = 0; t < threadCounts.size(); ++t) {
      for (size_t k = 0; k < ways.size(); ++k) {
        const size_t w = (k + round) % ways.size();
        Figures f = run(threadCounts[t], calls, ways[w].call);
        rate[t][w].push_back(f.callsPerSecond);
        p99[t][w].push_back(f.p99Us);
        cpu[t][w].push_back(f.cpuUsPerCall);
      }
    }
  }
  driver_pool_close(driver);

  std::printf("concurrent reads by _id: %d calls per thread, %d rounds, medians of the rounds\n", calls,
              rounds);
  std::printf("  %-8s %-16s %12s %10s %14s %16s\n", "threads", "way", "calls/s", "p99 (us)", "cpu/call (us)",
              "vs driver pool");
  for (size_t t = 0; t < threadCounts.size(); ++t) {
    const double driverRate = median(rate[t][0]);
    for (size_t w = 0; w < ways.size(); ++w) {
      std::printf("  %-8d %-16s %12.0f %10.0f %14.1f %15.2fx\n", threadCounts[t], ways[w].name,
                  median(rate[t][w]), median(p99[t][w]), median(cpu[t][w]), median(rate[t][w]) / driverRate);
    }
  }
  return 0;
}
