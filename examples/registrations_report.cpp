// A read-mostly report of its own: registrations of one application on one Shanghai day, from
// the registration log bound over a manager of the report's own, with log lines at WARN and
// above going to standard error. Built without CMake, from the pkg-config file:
//
//   c++ registrations_report.cpp $(pkg-config --cflags --libs orvik) -o registrations_report
//
// usage: registrations_report <connection string>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/log/log.hpp"
#include "common/mongos/mongo_tool.hpp"
#include "common/version.hpp"
#include "models/registermod/register.hpp"

namespace mongos = orvik::mongos;
namespace registermod = orvik::models::registermod;
using mongos::Context;
using mongos::Error;
using mongos::M;

namespace {

constexpr int32_t kApp = 888;

// [logging]
// Log lines go to standard error, WARN and above only; the report's own output stays clean.
void logToStandardError() {
  orvik::log::BaseLog().SetSink(
      [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
  (void)orvik::log::BaseLog().SetLevel(orvik::log::Level::Warn);
}
// [logging]

// Registrations for the users 1..count, at the given times.
Error seed(const Context& ctx, const std::vector<mongos::Time>& times) {
  std::vector<registermod::RegisterMod> records;
  for (std::size_t i = 0; i < times.size(); ++i) {
    registermod::RegisterMod r;
    r.UserId = i + 1;
    r.AppId = kApp;
    r.SysType = i % 2 == 0 ? "android" : "ios";
    r.RegisterTime = times[i];
    records.push_back(r);
  }
  return registermod::AddManyRegisterCode(ctx, &records);
}

// [numbers]
// The users registered within [from, to), read as a stream: one batch of the store's cursor in
// memory at a time, however long the day. The whole read has no deadline, since a long day takes
// long; each batch of 1000 must come within 2 s, so a store that stops answering ends the read
// then. Numbers come back from M without a ladder of types.
mongos::Result<std::vector<int64_t>> usersBetween(const mongos::Time& from, const mongos::Time& to) {
  const M filter{{"appId", kApp}, {"registerTime", M{{"$gte", from}, {"$lt", to}}}};
  std::vector<int64_t> users;
  Error err = registermod::db->ForEach<M>(
      Context::Background(), filter,
      [&users](M& doc) {
        if (auto id = doc.at("userId").AsInt64()) users.push_back(*id);
        return true;  // false would end the read here
      },
      {mongos::FindOptions{
          .sort = mongos::D{{"userId", 1}}, .batchSize = 1000, .batchTimeout = std::chrono::seconds(2)}});
  return {users, err};
}
// [numbers]

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: registrations_report <connection string>\n");
    return 64;
  }
  logToStandardError();
  std::printf("orvik %s\n", ORVIK_VERSION_STRING);

  // [bind]
  // A manager of the report's own: the package binds to it, and Bind creates no index.
  const Context ctx = Context::Background().WithTimeout(std::chrono::seconds(10));
  auto store = mongos::NewManager(argv[1]);
  if (Error err = store->Connect(ctx)) {
    std::fprintf(stderr, "connect: %s\n", err.Describe().c_str());
    return 1;
  }
  if (Error err = registermod::Bind(store)) {
    std::fprintf(stderr, "bind: %s\n", err.Describe().c_str());
    return 1;
  }
  // [bind]

  // [day]
  // Yesterday's report, made at 02:00 on 2026-12-16 in Shanghai (2026-12-15 18:00 UTC): the day
  // runs from yesterday's first instant to today's, each found in the zone, so that a day of
  // 23 or 25 hours elsewhere is read whole.
  const mongos::Time now{1797357600, 0, 0};
  auto [day, dayErr] = mongos::PreviousDay(now, "Asia/Shanghai");
  auto [next, nextErr] = mongos::StartOfDay(now, "Asia/Shanghai");
  auto [date, dateErr] = mongos::DayText(day, "Asia/Shanghai");
  if (Error err = dayErr ? dayErr : nextErr ? nextErr : dateErr) {
    std::fprintf(stderr, "day: %s\n", err.Describe().c_str());
    return 1;
  }
  // [day]
  const std::vector<mongos::Time> times = {
      mongos::Time{day.seconds - 60, 0, 0}, mongos::Time{day.seconds, 0, 0},
      mongos::Time{day.seconds + 3600, 0, 0}, mongos::Time{next.seconds - 1, 0, 0},
      mongos::Time{next.seconds, 0, 0}};
  if (Error err = seed(ctx, times)) {
    std::fprintf(stderr, "seed: %s\n", err.Describe().c_str());
    return 1;
  }
  auto [users, err] = usersBetween(day, next);
  if (err) {
    std::fprintf(stderr, "read: %s\n", err.Describe().c_str());
    return 1;
  }
  std::printf("day %s starts %s\n", date.c_str(), day.RFC3339Nano().c_str());
  std::string list;
  for (int64_t user : users) list += (list.empty() ? "" : ",") + std::to_string(user);
  std::printf("users %s\n", list.c_str());

  // [indexes]
  // The day's read wants the index on application and registration time: a store that lacks
  // it is read all the same, and the report says so.
  auto [indexes, indexErr] = registermod::db->ListIndexes(ctx);
  if (indexErr) {
    std::fprintf(stderr, "indexes: %s\n", indexErr.Describe().c_str());
    return 1;
  }
  const mongos::D wanted{{"appId", 1}, {"registerTime", 1}};
  const bool indexed = std::any_of(indexes.begin(), indexes.end(),
                                   [&](const mongos::IndexSpec& index) { return index.keys == wanted; });
  std::printf("index on appId, registerTime: %s\n", indexed ? "present" : "missing");
  // [indexes]

  // [distinct]
  // The systems the day's users registered from, each once.
  std::vector<std::string> systems;
  if (Error err = registermod::db->Distinct(
          ctx, &systems, "sysType", M{{"appId", kApp}, {"registerTime", M{{"$gte", day}, {"$lt", next}}}})) {
    std::fprintf(stderr, "systems: %s\n", err.Describe().c_str());
    return 1;
  }
  std::sort(systems.begin(), systems.end());
  std::string names;
  for (const auto& system : systems) names += (names.empty() ? "" : ",") + system;
  std::printf("systems %s\n", names.c_str());
  // [distinct]

  // [bulk]
  // The day's registrations marked as deducted, all in one request: each model's filter and
  // update are documents made with ToBson.
  std::vector<mongos::WriteModel> marks;
  for (int64_t user : users) {
    auto [filter, filterErr] = mongos::ToBson(M{{"userId", user}, {"appId", kApp}});
    auto [update, updateErr] = mongos::ToBson(M{{"$set", M{{"isDeduction", true}}}});
    if (filterErr || updateErr) return 1;
    marks.push_back(mongos::UpdateOneModel{.filter = std::move(filter), .update = std::move(update)});
  }
  auto [marked, markErr] = registermod::db->BulkWrite(ctx, marks);
  if (markErr) {
    std::fprintf(stderr, "mark: %s\n", markErr.Describe().c_str());
    return 1;
  }
  std::printf("marked %lld of %lld\n", static_cast<long long>(marked.ModifiedCount),
              static_cast<long long>(marked.MatchedCount));
  // [bulk]

  // [money]
  // Two-place amounts add exactly: 0.10 + 0.20 is 0.30, not 0.30000000000000004.
  auto [fee, feeErr] = mongos::Decimal::Parse("0.10");
  auto [more, moreErr] = mongos::Decimal::Parse("0.20");
  auto [total, totalErr] = fee.Add(more);
  if (feeErr || moreErr || totalErr) return 1;
  std::printf("fees %s\n", total.StringFixed(2).c_str());
  // [money]
  return 0;
}
