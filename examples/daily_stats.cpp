// A statistics job of its own: counts a day's registrations and logins per channel in the
// "daily_stat" collection, reads the day back, and moves a count between two channels in a
// transaction.
//
// usage: daily_stats <connection string>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/mongos/mongo_tool.hpp"
#include "common/utils/convertUtil.hpp"
#include "models/dailystatmod/daily.hpp"

namespace mongos = orvik::mongos;
using mongos::Context;
using mongos::Error;
using mongos::M;

// [record]
// One channel's counts for one day. The field table gives each member its stored and JSON
// names; the store layer encodes, decodes and stamps through it.
struct DailyStat {
  mongos::ObjectId Id;
  std::string SumDate;
  std::string Channel;
  int64_t Registers = 0;
  int64_t Logins = 0;
  mongos::Time CreatedAt;
  mongos::Time UpdatedAt;

  static constexpr auto kFields = std::tuple{
      mongos::Field("Id", "_id", "id", &DailyStat::Id, mongos::kStoreOmitEmpty),
      mongos::Field("SumDate", "sumDate", "sumDate", &DailyStat::SumDate),
      mongos::Field("Channel", "channel", "channel", &DailyStat::Channel),
      mongos::Field("Registers", "registers", "registers", &DailyStat::Registers),
      mongos::Field("Logins", "logins", "logins", &DailyStat::Logins),
      mongos::Field("CreatedAt", "createdAt", "createdAt", &DailyStat::CreatedAt),
      mongos::Field("UpdatedAt", "updatedAt", "updatedAt", &DailyStat::UpdatedAt),
  };
};
// [record]

namespace {

// [connect]
// A manager of the job's own over its store, then the model package's tool bound to it
// ("daily_stat" and its index on sumDate). The process-wide MgoManager stays the statistics
// job's: a job of another team never takes it over.
std::shared_ptr<mongos::Manager> store;

Error connect(const std::string& url) {
  store = mongos::NewManager(url);
  if (Error err = store->Connect()) return err;
  return orvik::models::dailystatmod::Init(Context::Background().WithTimeout(std::chrono::seconds(10)),
                                           store);
}
// [connect]

// [upsert]
// Adds to a channel's counts for the day, making its document on first use. Two seconds is
// all the call may take: the wait for a connection, the server's selection, every socket wait
// and the server's own work end by then.
Error count(const std::string& day, const std::string& channel, int64_t registers, int64_t logins) {
  const Context ctx = Context::Background().WithTimeout(std::chrono::seconds(2));
  M update{{"$inc", M{{"registers", registers}, {"logins", logins}}}};
  auto [result, err] =
      orvik::models::dailystatmod::db->UpsertOne(ctx, M{{"sumDate", day}, {"channel", channel}}, &update);
  return err;
}
// [upsert]

// [read]
// The day's channels, most registrations first.
Error day(const std::string& date, std::vector<DailyStat>* rows) {
  const Context ctx = Context::Background().WithTimeout(std::chrono::seconds(2));
  return orvik::models::dailystatmod::db->Find(ctx, rows, M{{"sumDate", date}},
                                               {{.sort = mongos::D{{"registers", -1}, {"channel", 1}}}});
}
// [read]

// [json]
// A record's JSON form, as a handler would answer with it: JSON names, numbers as floats,
// times as RFC 3339 texts, ObjectIds as hex texts.
std::string json(const DailyStat& row) { return orvik::utils::Struct2Map(row)->dump(); }
// [json]

// [cancel]
// Counts the day's documents on another thread; whoever holds the context can end the call
// (an operator's stop, a caller that gave up), wherever it waits: it then returns
// "context canceled".
int64_t countWithin(const std::string& date, std::chrono::seconds patience) {
  const Context ctx = Context::Background().WithCancel();
  auto counting = std::async(std::launch::async, [&] {
    return orvik::models::dailystatmod::db->Count(ctx, M{{"sumDate", date}});
  });
  if (counting.wait_for(patience) == std::future_status::timeout) ctx.Cancel();
  auto [n, err] = counting.get();
  return err ? -1 : n;
}
// [cancel]

// [transaction]
// Moves registrations from one channel to another: both updates or neither. The manager runs
// the unit again while the store calls its failure transient.
Error move(const std::string& date, const std::string& from, const std::string& to, int64_t n) {
  const Context ctx = Context::Background().WithTimeout(std::chrono::seconds(5));
  const auto& db = orvik::models::dailystatmod::db;
  return store->Transaction(ctx, [&](const Context& sctx) -> Error {
    M take{{"$inc", M{{"registers", -n}}}};
    if (auto [result, err] = db->UpdateOne(sctx, M{{"sumDate", date}, {"channel", from}}, &take); err)
      return err;
    M give{{"$inc", M{{"registers", n}}}};
    auto [result, err] = db->UpdateOne(sctx, M{{"sumDate", date}, {"channel", to}}, &give);
    return err;
  });
}
// [transaction]

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: daily_stats <connection string>\n");
    return 64;
  }
  if (Error err = connect(argv[1])) {
    std::fprintf(stderr, "connect: %s\n", err.Describe().c_str());
    return 1;
  }
  const std::string date = "2026-12-15";
  for (const auto& [channel, registers, logins] :
       std::vector<std::tuple<std::string, int64_t, int64_t>>{{"web", 2, 5}, {"app", 3, 7}, {"web", 2, 1}}) {
    if (Error err = count(date, channel, registers, logins)) {
      std::fprintf(stderr, "count: %s\n", err.Describe().c_str());
      return 1;
    }
  }
  std::vector<DailyStat> rows;
  if (Error err = day(date, &rows)) {
    std::fprintf(stderr, "read: %s\n", err.Describe().c_str());
    return 1;
  }
  for (const auto& row : rows) {
    std::printf("%s %s registers=%lld logins=%lld\n", row.SumDate.c_str(), row.Channel.c_str(),
                static_cast<long long>(row.Registers), static_cast<long long>(row.Logins));
  }
  std::printf("%s\n", json(rows.at(0)).c_str());
  std::printf("documents on %s: %lld\n", date.c_str(),
              static_cast<long long>(countWithin(date, std::chrono::seconds(5))));
  // A store without transactions (a standalone server) says so; the counts then stay as they are.
  if (Error err = move(date, "app", "web", 1)) {
    std::printf("transaction: %s\n", err.Describe().c_str());
  } else {
    std::printf("transaction: moved 1 registration from app to web\n");
  }
  return 0;
}
