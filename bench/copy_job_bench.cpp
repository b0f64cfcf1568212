// The whole job against the embedded store: orvik against a C-driver-only ceiling that sends the
// same page queries and inserts the same number of documents.
//   ORVIK_BENCH_MONGODB_URL=mongodb://127.0.0.1:PORT copy_job_bench [N]
// Prints wall time, client CPU per 10000 accounts and peak RSS for both at N (200000 by
// default), and orvik's peak RSS at N = 100000 and N = 400000.
#include <mongoc/mongoc.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr long long kStart = 130000;

struct Usage {
  double wall = 0;
  double cpu = 0;        // user + sys seconds
  double peakMiB = 0;
  int status = -1;
};

Usage runChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  Usage usage;
  std::fflush(stdout);  // the child must not print the parent's buffered lines again
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    freopen("/dev/null", "w", stdout);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  usage.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  usage.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
              static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  usage.peakMiB = static_cast<double>(ru.ru_maxrss) / 1024.0;
  usage.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return usage;
}

void dropDatabase(const std::string& base, const std::string& name) {
  mongoc_client_t* client = mongoc_client_new(base.c_str());
  mongoc_database_t* db = mongoc_client_get_database(client, name.c_str());
  mongoc_database_drop(db, nullptr);
  mongoc_database_destroy(db);
  mongoc_client_destroy(client);
}

std::string url(const std::string& base, const std::string& db) { return base + "/" + db; }

void seed(const std::string& base, const std::string& db, long long accounts) {
  Usage u = runChild({ORVIK_SEED, "accounts", url(base, db), std::to_string(accounts)}, {});
  if (u.status != 0) {
    std::fprintf(stderr, "seeding failed\n");
    std::exit(1);
  }
}

// Each figure is the best of a few runs: the store shares the machine's two cores.
constexpr int kRuns = 3;

void keepBest(Usage& best, const Usage& u) {
  if (best.status < 0) {
    best = u;
    return;
  }
  best.wall = std::min(best.wall, u.wall);
  best.cpu = std::min(best.cpu, u.cpu);
  best.peakMiB = std::max(best.peakMiB, u.peakMiB);
  best.status = std::max(best.status, u.status);
}

Usage runOrvik(const std::string& base, long long n, const std::string& tag) {
  const std::string users = "bench_users_" + tag, stat = "bench_stat_" + tag;
  seed(base, users, kStart + n);
  Usage best;
  for (int i = 0; i < kRuns; ++i) {
    keepBest(best, runChild({ORVIK_BINARY}, {{"ORVIK_USER_STORE_URL", url(base, users)},
                                             {"ORVIK_STAT_STORE_URL", url(base, stat)}}));
    dropDatabase(base, stat);
  }
  dropDatabase(base, users);
  return best;
}

Usage runCeiling(const std::string& base, long long n) {
  const std::string users = "bench_users_ceiling", empty = "bench_users_empty", stat = "bench_stat_ceiling";
  seed(base, users, kStart + n);
  Usage best;
  for (int i = 0; i < kRuns; ++i) {
    // The same indexes on the target as orvik's own run has: the job's schema step, no accounts.
    runChild({ORVIK_BINARY}, {{"ORVIK_USER_STORE_URL", url(base, empty)}, {"ORVIK_STAT_STORE_URL", url(base, stat)}});
    keepBest(best, runChild({COPY_CEILING, url(base, users), url(base, stat)}, {}));
    dropDatabase(base, stat);
  }
  dropDatabase(base, users);
  return best;
}

void print(const char* who, long long n, const Usage& u) {
  std::printf("%-8s N=%-7lld exit %d  wall %6.2f s  cpu %6.2f s (%.3f s per 10000 accounts)  peak RSS %6.1f MiB\n",
              who, n, u.status, u.wall, u.cpu, u.cpu / (static_cast<double>(n) / 10000.0), u.peakMiB);
}

}  // namespace

int main(int argc, char** argv) {
  const char* base = std::getenv("ORVIK_BENCH_MONGODB_URL");
  if (base == nullptr) {
    std::fprintf(stderr, "set ORVIK_BENCH_MONGODB_URL to the store's base connection string\n");
    return 2;
  }
  mongoc_init();
  const long long n = argc > 1 ? std::atoll(argv[1]) : 200000;
  Usage job = runOrvik(base, n, "main");
  print("orvik", n, job);
  Usage ceiling = runCeiling(base, n);
  print("ceiling", n, ceiling);
  std::printf("client CPU orvik/ceiling: %.2fx (target <= 1.25x)\n", job.cpu / ceiling.cpu);

  Usage small = runOrvik(base, 100000, "small");
  print("orvik", 100000, small);
  Usage large = runOrvik(base, 400000, "large");
  print("orvik", 400000, large);
  std::printf("orvik peak RSS N=400000 vs N=100000: %+.1f%% (target within 10%%)\n",
              (large.peakMiB / small.peakMiB - 1.0) * 100.0);
  mongoc_cleanup();
  return 0;
}
