// The client pool and the hand-over of a bounded call above it, without a server: the pool is
// made through a table of stand-ins for the driver's calls (PoolCalls), whose clients are mere
// addresses. Each call holds its pooled client in its own state, as every operation does, so
// what these tests see of the clients is what a left call does with what it holds.
#include "common/mongos/internal/pool.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/mongos/internal/driver.hpp"
#include "common/mongos/internal/hand_over.hpp"
#include "common/mongos/internal/handle.hpp"
#include "common/mongos/internal/workers.hpp"
#include "tests/support/error_is.hpp"
#include "tests/support/timing.hpp"

namespace orvik::mongos {
namespace {

using Clock = Context::Clock;
using std::chrono::milliseconds;
using testing::ErrorIs;
using testing::secondsOf;

// The driver's pool as the stand-ins keep it: a list of free clients and what was taken and
// given back. Its address is the pool the stand-ins are handed.
struct FakePool {
  explicit FakePool(int clients) : slots(clients) {
    for (char& slot : slots) free.push_back(reinterpret_cast<mongoc_client_t*>(&slot));
  }
  int Outstanding() {
    std::lock_guard lock(mutex);
    return taken - returned;
  }
  std::mutex mutex;
  std::vector<char> slots;
  std::vector<mongoc_client_t*> free;
  int taken = 0;
  int returned = 0;
  int selections = 0;
};

FakePool& of(mongoc_client_pool_t* pool) { return *reinterpret_cast<FakePool*>(pool); }

// The stand-ins make a FakePool's clients out of nothing; `made` is the one PoolCalls::poolNew
// returns next.
FakePool* made = nullptr;

constexpr PoolCalls kFakeCalls{
    .poolNew = [](const mongoc_uri_t*,
                  bson_error_t*) { return reinterpret_cast<mongoc_client_pool_t*>(made); },
    .poolDestroy = [](mongoc_client_pool_t*) {},
    .setErrorApi = [](mongoc_client_pool_t*, int32_t) { return true; },
    .setApmCallbacks = [](mongoc_client_pool_t*, mongoc_apm_callbacks_t*, void*) { return true; },
    .pop = [](mongoc_client_pool_t* pool) { return kFakeCalls.tryPop(pool); },
    .tryPop = [](mongoc_client_pool_t* pool) -> mongoc_client_t* {
      FakePool& fake = of(pool);
      std::lock_guard lock(fake.mutex);
      if (fake.free.empty()) return nullptr;
      mongoc_client_t* client = fake.free.back();
      fake.free.pop_back();
      ++fake.taken;
      return client;
    },
    .push =
        [](mongoc_client_pool_t* pool, mongoc_client_t* client) {
          FakePool& fake = of(pool);
          std::lock_guard lock(fake.mutex);
          fake.free.push_back(client);
          ++fake.returned;
        },
    .setStreamInitiator = [](mongoc_client_t*, mongoc_stream_initiator_t, void*) {},
    // No server is ever found: a selection waits as the driver's does between two checks.
    .selectServer = [](mongoc_client_t*, bool, const mongoc_read_prefs_t*,
                       bson_error_t*) -> mongoc_server_description_t* {
      std::this_thread::sleep_for(milliseconds(5));
      return nullptr;
    },
};

// A pool of `clients` stand-in clients whose topology holds a server for every call.
std::shared_ptr<ClientPool> makePool(FakePool& fake, const char* options = "") {
  InitDriver();
  made = &fake;
  UriPtr uri(mongoc_uri_new((std::string("mongodb://127.0.0.1:1/db?") + options).c_str()));
  std::vector<std::string> warnings;
  auto [pool, err] = ClientPool::Make(Settings::Read(std::move(uri)), nullptr, warnings, kFakeCalls);
  EXPECT_FALSE(err) << err.Text();
  // Made: its first client was taken and given back to start the monitors.
  EXPECT_EQ(fake.Outstanding(), 0);
  pool->topology().Served(true, true);
  return pool;
}

// One call as the layer makes it: a pooled client taken within the context, held by the call's
// state on whichever thread runs it, until the driver part is done. The part waits until
// `until`, as a socket wait would, ending early when the process ends.
Error call(const std::shared_ptr<ClientPool>& pool, const Context& ctx, Clock::time_point until) {
  auto [client, err] = pool->Pop(ctx, true);
  if (err) return err;
  struct Held {
    std::unique_ptr<Handle> handle;
    Clock::time_point until;
  } held{std::make_unique<Handle>(Handle::Pooled(pool, client)), until};
  return RunCall<Held>(ctx, true, held, [](const Context&, Held& h) {
    while (Clock::now() < h.until && !ProcessEnding()) std::this_thread::sleep_for(milliseconds(1));
    return Error{};
  });
}

// Waits, at most a second, until no client is out.
bool allBack(FakePool& fake) {
  const auto until = Clock::now() + std::chrono::seconds(1);
  while (fake.Outstanding() != 0 && Clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
  return fake.Outstanding() == 0;
}

TEST(PoolHandOver, EveryWayACallEndsGivesItsClientBackWhenItsDriverPartIsDone) {
  const struct {
    const char* name;
    milliseconds partTakes;  // from the call's start
    bool cancelledBefore;    // the context has ended before the call starts
    Error::Kind kind;        // how the call ends for its caller (None: it succeeds)
    bool heldAfterReturn;    // the client is still out when the caller has its error
  } cases[] = {
      {"finished before the deadline", milliseconds(10), false, Error::Kind::None, false},
      {"left at the deadline, finished after", milliseconds(250), false, Error::Kind::DeadlineExceeded, true},
      {"cancelled before it started", milliseconds(10), true, Error::Kind::Cancelled, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePool fake(4);
    auto pool = makePool(fake);
    const Context cancellable = Context::Background().WithCancel();
    const Context ctx = cancellable.WithTimeout(milliseconds(100));
    if (c.cancelledBefore) cancellable.Cancel();
    const int takenBefore = fake.taken;
    const auto start = Clock::now();
    Error err;
    const double took = secondsOf([&] { err = call(pool, ctx, start + c.partTakes); });
    if (c.kind == Error::Kind::None) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_THAT(err, ErrorIs(c.kind));
    }
    EXPECT_LE(took, 0.1 + 0.05) << "the caller never waits past its context";
    EXPECT_EQ(fake.Outstanding(), c.heldAfterReturn ? 1 : 0);
    if (c.cancelledBefore) {
      EXPECT_EQ(fake.taken, takenBefore) << "no client is taken for an ended context";
    }
    if (c.heldAfterReturn) {
      std::this_thread::sleep_until(start + c.partTakes - milliseconds(50));
      EXPECT_EQ(fake.Outstanding(), 1) << "the worker still runs the part on the client";
    }
    EXPECT_TRUE(allBack(fake));
    EXPECT_LE(Clock::now() - start, c.partTakes + milliseconds(250));
    EXPECT_EQ(LeftCalls(), 0);
  }
}

// With every client held by calls their callers left, a new caller waits within its own
// context and gets the first client a left call gives back.
TEST(PoolHandOver, ACallerWaitingForAClientGetsTheOneALeftCallGivesBack) {
  FakePool fake(1);
  auto pool = makePool(fake);
  const auto start = Clock::now();
  const Context shortCtx = Context::Background().WithTimeout(milliseconds(50));
  EXPECT_THAT(call(pool, shortCtx, start + milliseconds(300)), ErrorIs(Error::Kind::DeadlineExceeded));
  // A caller whose context ends before the left call does gets no client.
  EXPECT_THAT(call(pool, Context::Background().WithTimeout(milliseconds(100)), Clock::now()),
              ErrorIs(Error::Kind::DeadlineExceeded));
  Error err;
  const double took = secondsOf(
      [&] { err = call(pool, Context::Background().WithTimeout(milliseconds(1000)), Clock::now()); });
  EXPECT_FALSE(err) << err.Text();
  const double sinceStart = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(sinceStart, 0.3) << "the client was still the left call's";
  EXPECT_LE(sinceStart, 0.3 + 0.1);
  EXPECT_LT(took, 0.3);
  EXPECT_TRUE(allBack(fake));
}

// Closing refuses every later call at once and waits for the clients left calls hold.
TEST(PoolHandOver, CloseRefusesNewCallsAndWaitsForTheClientsOfLeftOnes) {
  FakePool fake(2);
  auto pool = makePool(fake);
  const auto start = Clock::now();
  EXPECT_THAT(call(pool, Context::Background().WithTimeout(milliseconds(20)), start + milliseconds(200)),
              ErrorIs(Error::Kind::DeadlineExceeded));
  const double took = secondsOf([&] { pool->Close(Clock::now() + std::chrono::seconds(2)); });
  EXPECT_EQ(fake.Outstanding(), 0);
  EXPECT_GE(took, 0.1);
  EXPECT_LE(took, 0.2 + 0.1);
  EXPECT_THAT(call(pool, Context::Background().WithTimeout(milliseconds(100)), Clock::now()),
              ErrorIs(Error::Kind::Client, "client is disconnected"));
}

// A call with a deadline waits for the topology to hold a server that takes writes, asking for
// checks meanwhile, and takes no client until then.
TEST(PoolHandOver, ACallWaitsForAWritableServerWithoutTakingAClient) {
  FakePool fake(2);
  auto pool = makePool(fake);
  pool->topology().Served(true, false);
  std::thread elected([&pool] {
    std::this_thread::sleep_for(milliseconds(150));
    pool->topology().Served(true, true);
  });
  const int takenBefore = fake.taken;
  Error err;
  const double took = secondsOf(
      [&] { err = call(pool, Context::Background().WithTimeout(milliseconds(1000)), Clock::now()); });
  elected.join();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_GE(took, 0.15);
  EXPECT_LE(took, 0.15 + 0.1);
  // The probe that asked for checks borrowed one client; the call took one once a server was
  // there.
  EXPECT_GE(fake.taken - takenBefore, 1);
  EXPECT_TRUE(allBack(fake));
}

// The process ends (exit) while left calls hold clients: the layer's exit handler, which runs
// before the driver's, waits for their driver parts, and every client is back in the pool
// before the driver's handlers could tear it down. A call made after that is refused and gives
// back the client it took.
TEST(PoolHandOverAtExit, EveryClientIsBackBeforeTheDriversExitHandlersRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Never destroyed: the handlers of statics made after the test's own would run before it.
  static FakePool* fake = nullptr;
  static std::shared_ptr<ClientPool>* pool = nullptr;
  EXPECT_EXIT(
      {
        // Registered before the layer's handler (InitDriver installs it), so it runs after it, as
        // the driver's do.
        std::atexit([] {
          const int leftOut = fake->Outstanding();
          const Error late = call(*pool, Context::Background().WithTimeout(milliseconds(100)), Clock::now());
          const bool refused = late && late.message().find("the process is ending") != std::string::npos;
          std::_Exit(leftOut == 0 && refused && fake->Outstanding() == 0 ? 0 : 10 + leftOut);
        });
        fake = new FakePool(8);
        pool = new std::shared_ptr<ClientPool>(makePool(*fake));
        for (int i = 0; i < 8; ++i) {
          // Parts whose waits only the process's end cuts.
          Error err = call(*pool, Context::Background().WithTimeout(milliseconds(20)),
                           Clock::now() + std::chrono::hours(1));
          if (!err.IsDeadlineExceeded()) std::_Exit(100);
        }
        if (fake->Outstanding() != 8) std::_Exit(101);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvik::mongos
