// The whole job against the embedded store: orvik against a hand-written libbson/libmongoc
// ceiling that reads the same pages, decodes the same account fields and inserts the same
// registration documents.
//   ORVIK_BENCH_MONGODB_URL=mongodb://127.0.0.1:PORT copy_job_bench [walk | metrics] [N [ROUNDS]]
// Runs orvik and the ceiling in interleaved rounds (7 by default) over 130000 + N accounts
// (N = 200000 by default) and prints the medians of client CPU per 10000 accounts, wall time,
// peak RSS and minor page faults, then orvik's peak RSS at N = 100000 and N = 400000.
// ORVIK_BENCH_STAT_MONGODB_URL puts the statistics databases on a second store process;
// ORVIK_BENCH_ORVIK runs another orvik binary than the one built with this benchmark.
// With "walk", over a statistics store that already holds every registration, it times instead
// orvik --resume (nothing to insert) and orvik --verify against the ceiling's read-only walk of
// the same pages, in interleaved rounds, and prints the medians of wall time. With "metrics", it
// times orvik with --metrics-file against orvik without, in interleaved rounds. With
// "incremental", over a statistics store that holds every registration but those of the last
// 10000 accounts (N = 400000 by default), it times orvik --resume against orvik --incremental,
// each copying those 10000, then --incremental with nothing new, in interleaved rounds.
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
  double cpu = 0;  // user + sys seconds
  double peakMiB = 0;
  double minorFaults = 0;
  int status = -1;
};

Usage runChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  Usage usage;
  std::fflush(stdout);  // the child must not print the parent's buffered lines again
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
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
  usage.minorFaults = static_cast<double>(ru.ru_minflt);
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

// Where the user and the statistics databases live, and which orvik runs.
struct Setup {
  std::string users;
  std::string stats;
  std::string orvik;
};

Usage runOrvik(const Setup& setup, const std::string& users, const std::string& stat,
               std::vector<std::string> args = {}) {
  args.insert(args.begin(), setup.orvik);
  Usage u = runChild(args, {{"ORVIK_USER_STORE_URL", url(setup.users, users)},
                            {"ORVIK_STAT_STORE_URL", url(setup.stats, stat)}});
  dropDatabase(setup.stats, stat);
  return u;
}

Usage runCeiling(const Setup& setup, const std::string& users, const std::string& stat) {
  // The same indexes on the target as orvik's own run has: the job's schema step, no accounts.
  runChild({setup.orvik}, {{"ORVIK_USER_STORE_URL", url(setup.users, "bench_users_empty")},
                           {"ORVIK_STAT_STORE_URL", url(setup.stats, stat)}});
  Usage u = runChild({COPY_CEILING, url(setup.users, users), url(setup.stats, stat)}, {});
  dropDatabase(setup.stats, stat);
  return u;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct Medians {
  double wall, cpu, peakMiB, minorFaults;
  int status;
};

Medians medians(const std::vector<Usage>& runs) {
  auto of = [&](double Usage::*field) {
    std::vector<double> values;
    for (const auto& u : runs) values.push_back(u.*field);
    return median(values);
  };
  int status = 0;
  for (const auto& u : runs) status = std::max(status, u.status);
  return {of(&Usage::wall), of(&Usage::cpu), of(&Usage::peakMiB), of(&Usage::minorFaults), status};
}

void print(const char* who, long long n, const Medians& m) {
  std::printf(
      "%-8s N=%-7lld exit %d  wall %6.2f s  cpu %6.2f s (%.4f s per 10000 accounts)  "
      "peak RSS %6.1f MiB  minor faults %8.0f\n",
      who, n, m.status, m.wall, m.cpu, m.cpu / (static_cast<double>(n) / 10000.0), m.peakMiB, m.minorFaults);
}

// orvik's peak RSS over one run at N accounts.
double orvikPeak(const Setup& setup, long long n, const std::string& tag) {
  const std::string users = "bench_users_" + tag;
  seed(setup.users, users, kStart + n);
  Usage u = runOrvik(setup, users, "bench_stat_" + tag);
  dropDatabase(setup.users, users);
  return u.peakMiB;
}

std::map<std::string, std::string> stores(const Setup& setup, const std::string& users,
                                          const std::string& stat) {
  return {{"ORVIK_USER_STORE_URL", url(setup.users, users)},
          {"ORVIK_STAT_STORE_URL", url(setup.stats, stat)}};
}

// --resume with nothing to insert and --verify, against a walk that only reads the pages.
int walkRounds(const Setup& setup, long long n, int rounds) {
  const std::string users = "bench_users_walk", stat = "bench_stat_walk";
  seed(setup.users, users, kStart + n);
  if (runChild({setup.orvik}, stores(setup, users, stat)).status != 0) {
    std::fprintf(stderr, "the first copy failed\n");
    return 1;
  }
  std::vector<Usage> resume, verify, walk;
  for (int round = 0; round < rounds; ++round) {
    resume.push_back(runChild({setup.orvik, "--resume", "--no-progress"}, stores(setup, users, stat)));
    verify.push_back(runChild({setup.orvik, "--verify", "--no-progress"}, stores(setup, users, stat)));
    walk.push_back(runChild({COPY_CEILING, "--walk", url(setup.users, users), url(setup.stats, stat)}, {}));
    std::printf("round %d: --resume %.3f s, --verify %.3f s, walk %.3f s wall\n", round + 1,
                resume.back().wall, verify.back().wall, walk.back().wall);
  }
  dropDatabase(setup.users, users);
  dropDatabase(setup.stats, stat);
  const Medians r = medians(resume), v = medians(verify), w = medians(walk);
  std::printf("medians of %d interleaved rounds over %lld + %lld accounts, every registration stored:\n",
              rounds, kStart, n);
  print("resume", n, r);
  print("verify", n, v);
  print("walk", n, w);
  std::printf("wall --resume/walk: %.2fx, --verify/walk: %.2fx (target <= 1.25x)\n", r.wall / w.wall,
              v.wall / w.wall);
  return r.status == 0 && v.status == 0 && w.status == 0 ? 0 : 1;
}

// Removes the registrations of the accounts numbered above `userId`; returns how many are left.
long long keepRegistrationsUpTo(const Setup& setup, const std::string& stat, long long userId) {
  mongoc_client_t* client = mongoc_client_new(url(setup.stats, stat).c_str());
  mongoc_collection_t* registrations = mongoc_client_get_collection(client, stat.c_str(), "log_register");
  bson_t* above = BCON_NEW("userId", "{", "$gt", BCON_INT64(userId), "}");
  mongoc_collection_delete_many(registrations, above, nullptr, nullptr, nullptr);
  bson_destroy(above);
  bson_t all = BSON_INITIALIZER;
  const long long left =
      mongoc_collection_count_documents(registrations, &all, nullptr, nullptr, nullptr, nullptr);
  mongoc_collection_destroy(registrations);
  mongoc_client_destroy(client);
  return left;
}

// The daily run's two ways over a store with 10000 new accounts: the full --resume and
// --incremental, then --incremental with nothing new.
int incrementalRounds(const Setup& setup, long long n, int rounds) {
  constexpr long long kNew = 10000;
  const std::string users = "bench_users_incremental", stat = "bench_stat_incremental";
  seed(setup.users, users, kStart + n + kNew);
  if (runChild({setup.orvik}, stores(setup, users, stat)).status != 0) {
    std::fprintf(stderr, "the first copy failed\n");
    return 1;
  }
  const long long copied = kStart + n;  // the last account of the earlier copy
  std::vector<Usage> resume, incremental, nothingNew;
  bool exact = true;
  auto copyNew = [&](std::vector<Usage>& runs, const char* mode) {
    if (keepRegistrationsUpTo(setup, stat, copied) != n) exact = false;
    runs.push_back(runChild({setup.orvik, mode, "--no-progress"}, stores(setup, users, stat)));
    if (keepRegistrationsUpTo(setup, stat, kStart + n + kNew) != n + kNew) exact = false;
  };
  for (int round = 0; round < rounds; ++round) {
    copyNew(resume, "--resume");
    copyNew(incremental, "--incremental");
    nothingNew.push_back(
        runChild({setup.orvik, "--incremental", "--no-progress"}, stores(setup, users, stat)));
    std::printf(
        "round %d: --resume %.3f s, --incremental %.3f s, --incremental with nothing new %.3f s wall\n",
        round + 1, resume.back().wall, incremental.back().wall, nothingNew.back().wall);
  }
  dropDatabase(setup.users, users);
  dropDatabase(setup.stats, stat);
  const Medians r = medians(resume), i = medians(incremental), z = medians(nothingNew);
  std::printf("medians of %d interleaved rounds over %lld + %lld accounts, %lld of them new:\n", rounds,
              kStart, n + kNew, kNew);
  print("resume", n + kNew, r);
  print("incr", n + kNew, i);
  print("nothing", n + kNew, z);
  std::printf(
      "wall --incremental/--resume: %.3fx (target <= 0.1x); nothing new %.2f s (target <= 1 s); each copied "
      "exactly the %lld new: %s\n",
      i.wall / r.wall, z.wall, kNew, exact ? "yes" : "NO");
  return r.status == 0 && i.status == 0 && z.status == 0 && exact ? 0 : 1;
}

// The copy with --metrics-file against the same copy without, in interleaved rounds.
int metricsRounds(const Setup& setup, long long n, int rounds) {
  const std::string users = "bench_users_metrics";
  seed(setup.users, users, kStart + n);
  const std::string file = "/tmp/orvik-bench-metrics-" + std::to_string(::getpid()) + ".prom";
  std::vector<Usage> plain, measured;
  for (int round = 0; round < rounds; ++round) {
    plain.push_back(runOrvik(setup, users, "bench_stat_plain"));
    measured.push_back(runOrvik(setup, users, "bench_stat_measured", {"--metrics-file", file}));
    std::printf("round %d: plain %.3f s, --metrics-file %.3f s wall\n", round + 1, plain.back().wall,
                measured.back().wall);
  }
  dropDatabase(setup.users, users);
  std::remove(file.c_str());
  const Medians p = medians(plain), m = medians(measured);
  std::printf("medians of %d interleaved rounds:\n", rounds);
  print("plain", n, p);
  print("metrics", n, m);
  std::printf("--metrics-file/plain: wall %.3fx, client CPU %.3fx, peak RSS %+.1f%%\n", m.wall / p.wall,
              m.cpu / p.cpu, (m.peakMiB / p.peakMiB - 1.0) * 100.0);
  return p.status == 0 && m.status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* base = std::getenv("ORVIK_BENCH_MONGODB_URL");
  if (base == nullptr) {
    std::fprintf(stderr, "set ORVIK_BENCH_MONGODB_URL to the store's base connection string\n");
    return 2;
  }
  const char* stats = std::getenv("ORVIK_BENCH_STAT_MONGODB_URL");
  const char* orvik = std::getenv("ORVIK_BENCH_ORVIK");
  const Setup setup{base, stats != nullptr ? stats : base, orvik != nullptr ? orvik : ORVIK_BINARY};
  mongoc_init();
  const bool walk = argc > 1 && std::string(argv[1]) == "walk";
  if (walk) --argc, ++argv;
  const bool withMetrics = argc > 1 && std::string(argv[1]) == "metrics";
  if (withMetrics) --argc, ++argv;
  const bool incremental = argc > 1 && std::string(argv[1]) == "incremental";
  if (incremental) --argc, ++argv;
  const long long n = argc > 1 ? std::atoll(argv[1]) : incremental ? 400000 : 200000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : incremental ? 3 : 7;
  if (incremental) {
    const int status = incrementalRounds(setup, n, rounds);
    mongoc_cleanup();
    return status;
  }
  if (walk || withMetrics) {
    const int status = walk ? walkRounds(setup, n, rounds) : metricsRounds(setup, n, rounds);
    mongoc_cleanup();
    return status;
  }
  std::printf("orvik %s; user store %s; statistics store %s\n", setup.orvik.c_str(), setup.users.c_str(),
              setup.stats.c_str());
  const std::string users = "bench_users_main";
  seed(setup.users, users, kStart + n);
  std::vector<Usage> job, ceiling;
  for (int round = 0; round < rounds; ++round) {
    job.push_back(runOrvik(setup, users, "bench_stat_orvik"));
    ceiling.push_back(runCeiling(setup, users, "bench_stat_ceiling"));
    std::printf("round %d: orvik %.3f s, ceiling %.3f s client CPU\n", round + 1, job.back().cpu,
                ceiling.back().cpu);
  }
  dropDatabase(setup.users, users);
  const Medians j = medians(job), c = medians(ceiling);
  std::printf("medians of %d interleaved rounds:\n", rounds);
  print("orvik", n, j);
  print("ceiling", n, c);
  std::printf(
      "client CPU orvik/ceiling: %.2fx (target <= 1.1x); peak RSS %.2fx (target <= 1.4x); minor faults "
      "%.2fx\n",
      j.cpu / c.cpu, j.peakMiB / c.peakMiB, j.minorFaults / c.minorFaults);

  const double small = orvikPeak(setup, 100000, "small"), large = orvikPeak(setup, 400000, "large");
  std::printf("orvik peak RSS N=100000 %.1f MiB, N=400000 %.1f MiB: %+.1f%% (target within 10%%)\n", small,
              large, (large / small - 1.0) * 100.0);
  mongoc_cleanup();
  return 0;
}
