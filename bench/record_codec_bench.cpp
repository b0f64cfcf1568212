// Decoding a TolmUser and encoding a RegisterMod through the field tables, against hand-written
// libbson code doing the same work (the ceiling). Prints each pair's ratio at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "models/registermod/register.hpp"
#include "tool/orvik/model/userinfo.hpp"

namespace {

using orvik::model::TolmUser;
using orvik::models::registermod::RegisterMod;
using orvik::mongos::Bson;
using orvik::mongos::Time;

// Holds the sixteen keys that handDecode() looks for, in the order of its comparisons. The
// $numberLong and $date forms make libbson store a 64-bit integer and date-times instead of nested
// documents.
Bson sampleUser() {
  return Bson::FromJson(R"({"_id": {"$numberLong": "130001"}, "region": "north", "regIp": "192.0.2.1",
    "lastIp": "198.51.100.7", "nickName": "user130001", "mobile": "13800130001", "inviteCode": "I130001",
    "devID": "dev-130001", "device": "android", "sysType": "ignored", "appVer": "2.4.1",
    "createdAt": {"$date": "2023-11-16T10:20:01Z"}, "updatedAt": {"$date": "2023-11-16T10:20:01.5Z"},
    "agentInviteCode": "A7", "districtCode": "D18", "isDirect": false})");
}

// IsDirect, DC, ParentPromCode and IsDeduction keep their defaults, yet handEncode() still writes
// them. The register time of 1700130001000 ms is 2023-11-16T10:20:01Z, the same instant as the
// sample user's createdAt.
RegisterMod sampleRegister() {
  RegisterMod r;
  r.UserId = 130001;
  r.AppId = 888;
  r.SysType = r.DevType = "android";
  r.Mobile = "13800130001";
  r.IP = "192.0.2.1";
  r.Name = "user130001";
  r.DistrictCode = "D18";
  r.PromCode = "A7";
  r.RegisterTime = Time::FromUnixMilli(1700130001000);
  r.BlocDeduction = true;
  r.CreatedAt = Time::Now();
  return r;
}

// Walks the document once and fills the member that each key names; unknown keys are passed over
// and absent ones leave their member as it was. Value types are mostly taken on trust, so the
// document must carry those of sampleUser().
void handDecode(const bson_t* doc, TolmUser* u) {
  bson_iter_t it;
  bson_iter_init(&it, doc);
  // The length comes from the BSON value, so no strlen is needed, and assign copies the bytes, so
  // the record does not depend on the document's lifetime.
  auto text = [&](std::string& out) {
    uint32_t len;
    const char* s = bson_iter_utf8(&it, &len);
    out.assign(s, len);
  };
  // BSON dates are milliseconds since 1970: the sample's 10:20:01.5Z arrives as 1700130001500 and
  // is then set to the local zone.
  auto time = [&](Time& out) { out = Time::FromUnixMilli(bson_iter_date_time(&it)).InLocalZone(); };
  while (bson_iter_next(&it)) {
    // A view of the key inside the document, so comparing it allocates nothing.
    std::string_view k(bson_iter_key(&it), bson_iter_key_len(&it));
    // The chain is tried from the top for every key: "_id" matches at the first comparison,
    // "isDirect" at the sixteenth.
    if (k == "_id")
      u->Id = bson_iter_as_int64(&it);
    else if (k == "region")
      text(u->Region);
    else if (k == "regIp")
      text(u->RegIp);
    else if (k == "lastIp")
      text(u->LastIp);
    else if (k == "nickName")
      text(u->NickName);
    else if (k == "mobile")
      text(u->Mobile);
    else if (k == "inviteCode")
      text(u->InviteCode);
    else if (k == "devID")
      text(u->DevID);
    else if (k == "device")
      text(u->Device);
    else if (k == "sysType")
      text(u->SysType);
    else if (k == "appVer")
      text(u->AppVer);
    else if (k == "createdAt")
      time(u->CreatedAt);
    else if (k == "updatedAt")
      time(u->UpdatedAt);
    else if (k == "agentInviteCode")
      text(u->AgentInviteCode);
    else if (k == "districtCode")
      text(u->DistrictCode);
    else if (k == "isDirect")
      u->IsDirect = bson_iter_bool(&it);
  }
}

// Appends the fields in a fixed order, empty and false ones included. The numbers after literal
// keys are the key lengths, such as 6 for "userId", and must change with the key.
void handEncode(bson_t* doc, const RegisterMod& r) {
  auto text = [&](const char* k, const std::string& v) {
    // With -1 libbson measures the key itself; the value's size is passed, so it is not scanned
    // for its end.
    bson_append_utf8(doc, k, -1, v.data(), static_cast<int>(v.size()));
  };
  bson_append_int64(doc, "userId", 6, static_cast<int64_t>(r.UserId));
  bson_append_int32(doc, "appId", 5, r.AppId);
  text("sysType", r.SysType);
  text("devType", r.DevType);
  text("mobile", r.Mobile);
  text("ip", r.IP);
  text("name", r.Name);
  bson_append_bool(doc, "isDirect", 8, r.IsDirect);
  text("districtCode", r.DistrictCode);
  text("dc", r.DC);
  // The key differs from the member's name here: ParentPromCode is written as "promSeqe".
  text("promSeqe", r.ParentPromCode);
  text("promCode", r.PromCode);
  bson_append_date_time(doc, "registerTime", 12, r.RegisterTime.UnixMilli());
  bson_append_bool(doc, "isDeduction", 11, r.IsDeduction);
  bson_append_bool(doc, "blocDeduction", 13, r.BlocDeduction);
  bson_append_date_time(doc, "createdAt", 9, r.CreatedAt.UnixMilli());
}

// The document is built once outside the timed loop, while each pass decodes into a new record, so
// no string capacity is carried over from the pass before.
void BM_DecodeTolmUser_FieldTable(benchmark::State& state) {
  Bson doc = sampleUser();
  for (auto _ : state) {
    TolmUser u;
    benchmark::DoNotOptimize(orvik::mongos::DecodeRecord(doc.get(), &u));
    benchmark::DoNotOptimize(u);
  }
}
void BM_DecodeTolmUser_HandWritten(benchmark::State& state) {
  Bson doc = sampleUser();
  for (auto _ : state) {
    TolmUser u;
    handDecode(doc.get(), &u);
    benchmark::DoNotOptimize(u);
  }
}
// Each pass makes and destroys its own Bson, here and in the hand-written twin, so that cost is in
// both times.
void BM_EncodeRegisterMod_FieldTable(benchmark::State& state) {
  RegisterMod r = sampleRegister();
  for (auto _ : state) {
    Bson doc;
    benchmark::DoNotOptimize(orvik::mongos::EncodeRecord(doc.get(), r));
    benchmark::DoNotOptimize(doc.get());
  }
}
void BM_EncodeRegisterMod_HandWritten(benchmark::State& state) {
  RegisterMod r = sampleRegister();
  for (auto _ : state) {
    Bson doc;
    handEncode(doc.get(), r);
    benchmark::DoNotOptimize(doc.get());
  }
}

// The function names become the benchmark names, and PrintRatios() finds each pair by them; a
// renamed function drops its ratio from the output.
BENCHMARK(BM_DecodeTolmUser_FieldTable);
BENCHMARK(BM_DecodeTolmUser_HandWritten);
BENCHMARK(BM_EncodeRegisterMod_FieldTable);
BENCHMARK(BM_EncodeRegisterMod_HandWritten);

// Keeps each benchmark's time per iteration for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  // The usual console table is printed first. Aggregates such as mean or median are not stored,
  // and with repetitions the last run of a name replaces the earlier ones.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration) nanos_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
  }
  // A pair is skipped when one side did not run, for example under a benchmark filter, or when its
  // time is zero and cannot divide. Times of 300 ns and 200 ns print as 1.50x; the target is only
  // printed and does not affect the exit status.
  void PrintRatios() const {
    for (const char* what : {"DecodeTolmUser", "EncodeRegisterMod"}) {
      auto table = nanos_.find(std::string("BM_") + what + "_FieldTable");
      auto hand = nanos_.find(std::string("BM_") + what + "_HandWritten");
      if (table == nanos_.end() || hand == nanos_.end() || hand->second == 0) continue;
      std::printf("%s: field table %.1f ns, hand-written %.1f ns, ratio %.2fx (target <= 1.50x)\n", what,
                  table->second, hand->second, table->second / hand->second);
    }
  }

 private:
  std::map<std::string, double> nanos_;
};

}  // namespace

// Initialize takes the library's own flags out of argv before the run. The ratios come after
// RunSpecifiedBenchmarks, since the reporter's map is filled while it runs.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
