// A job that shows its store traffic to Prometheus: the manager's command observer feeds a
// histogram of command durations by command, collection and outcome, which the job writes in
// the text format when it ends (for the node exporter's text-file collector; a long-running
// service would serve the same registry with prometheus-cpp's Exposer, or push it).
//
// usage: command_metrics <connection string>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include "common/mongos/mongo_tool.hpp"

namespace mongos = orvik::mongos;
using mongos::Context;
using mongos::Error;
using mongos::M;

// [observer]
// Every command the manager runs ends in one observation. The observer runs on the calling
// thread as each command ends: it only records.
void observeCommands(mongos::Manager& manager, prometheus::Registry& registry) {
  auto& durations = prometheus::BuildHistogram()
                        .Name("mongodb_command_duration_seconds")
                        .Help("Commands this job ran on the store, by command, collection and outcome.")
                        .Register(registry);
  manager.SetCommandObserver([&durations](const mongos::CommandEvent& event) {
    static const prometheus::Histogram::BucketBoundaries buckets = {0.0005, 0.001, 0.005, 0.01, 0.05,
                                                                    0.1,    0.5,   1,     5};
    const std::string outcome = event.ok ? "ok" : event.kind == Error::Kind::Command ? "refused" : "failed";
    durations
        .Add({{"command", std::string(event.name)},
              {"collection", std::string(event.collection)},
              {"outcome", outcome}},
             buckets)
        .Observe(std::chrono::duration<double>(event.duration).count());
  });
}
// [observer]

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: command_metrics <connection string>\n");
    return 64;
  }
  auto registry = std::make_shared<prometheus::Registry>();
  auto manager = mongos::NewManager(argv[1]);
  // Before Connect: the observer is given to the client the manager starts.
  observeCommands(*manager, *registry);
  if (Error err = manager->Connect()) {
    std::fprintf(stderr, "connect: %s\n", err.Describe().c_str());
    return 1;
  }
  auto visits = mongos::New(manager, "visits");
  const Context ctx = Context::Background().WithTimeout(std::chrono::seconds(5));
  for (int day = 1; day <= 3; ++day) {
    if (Error err = visits->InsertOneTiny(ctx, M{{"day", day}, {"n", day * 10}})) {
      std::fprintf(stderr, "insert: %s\n", err.Describe().c_str());
      return 1;
    }
  }
  auto [n, countErr] = visits->Count(ctx, M{});
  // An index that is not there: the store refuses, and the histogram says so.
  (void)visits->DropIndex(ctx, "no_such_index");
  (void)visits->DeleteMany(ctx, M{});
  std::printf("visits counted: %lld\n", static_cast<long long>(countErr ? -1 : n));
  std::fputs(prometheus::TextSerializer().Serialize(registry->Collect()).c_str(), stdout);
  return 0;
}
