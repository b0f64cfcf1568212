#include "tool/orvik/metrics/run_metrics.hpp"

#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "common/version.hpp"

namespace orvik::metrics {

namespace {

// Adds one gauge family with one sample per label set given.
class Gauges {
 public:
  Gauges(prometheus::Registry& registry, const std::string& mode) : registry_(registry), mode_(mode) {}

  void Set(const std::string& name, const std::string& help, double value, prometheus::Labels labels = {}) {
    labels.emplace("mode", mode_);
    family(name, help).Add(labels).Set(value);
  }

 private:
  prometheus::Family<prometheus::Gauge>& family(const std::string& name, const std::string& help) {
    return prometheus::BuildGauge().Name(name).Help(help).Register(registry_);
  }

  prometheus::Registry& registry_;
  const std::string& mode_;
};

}  // namespace

std::shared_ptr<prometheus::Registry> Registry(const RunFigures& figures) {
  // Registering a name twice returns the family registered first, so that the phases share one.
  auto registry = std::make_shared<prometheus::Registry>(prometheus::Registry::InsertBehavior::Merge);
  Gauges gauges(*registry, figures.mode);
  prometheus::BuildGauge()
      .Name("orvik_build_info")
      .Help("1, labelled with the version of the job that wrote these figures.")
      .Register(*registry)
      .Add({{"version", ORVIK_VERSION_STRING}})
      .Set(1);
  auto& lastSuccess = prometheus::BuildGauge()
                          .Name("orvik_last_success_timestamp_seconds")
                          .Help("When the last run of the mode that succeeded ended, in Unix time.")
                          .Register(*registry);
  for (const auto& [mode, seconds] : figures.lastSuccess) lastSuccess.Add({{"mode", mode}}).Set(seconds);
  gauges.Set("orvik_last_run_start_timestamp_seconds", "When the last run started, in Unix time.",
             figures.startSeconds);
  const bool ended = figures.endSeconds.has_value();
  gauges.Set("orvik_last_run_in_progress", "1 while the run is going, 0 once it ended.", ended ? 0 : 1);
  if (ended) {
    gauges.Set("orvik_last_run_end_timestamp_seconds", "When the last run ended, in Unix time.",
               *figures.endSeconds);
  }
  if (figures.exitStatus) {
    gauges.Set("orvik_last_run_exit_status", "The exit status of the last run.", *figures.exitStatus);
    gauges.Set("orvik_last_run_success", "1 when the last run ended with status 0, else 0.",
               *figures.exitStatus == 0 ? 1 : 0);
  }
  for (const auto& [phase, seconds] : figures.phases) {
    gauges.Set("orvik_last_run_phase_duration_seconds", "How long each phase of the last run took.", seconds,
               {{"phase", phase}});
  }
  gauges.Set("orvik_last_run_accounts_expected",
             "Accounts expected after the starting position when the run began (0: not known).",
             static_cast<double>(figures.expected));
  if (figures.startedAfter) {
    gauges.Set("orvik_last_run_start_after_account",
               "The account after which an incremental run started (absent: at the starting position).",
               static_cast<double>(*figures.startedAfter));
  }
  gauges.Set("orvik_last_run_accounts_walked", "Accounts of the pages the run has done.",
             static_cast<double>(figures.walked));
  if (const auto& verify = figures.verify) {
    gauges.Set("orvik_last_run_accounts_missing", "Accounts the verifying run found without a registration.",
               static_cast<double>(verify->missing));
    gauges.Set("orvik_last_run_accounts_duplicated",
               "Accounts the verifying run found with more than one registration.",
               static_cast<double>(verify->duplicated));
    gauges.Set("orvik_last_run_registrations_orphaned",
               "Registrations in the walked range whose account is gone.",
               static_cast<double>(verify->orphaned));
  } else {
    gauges.Set("orvik_last_run_accounts_copied", "Registrations the run stored.",
               static_cast<double>(figures.copied));
    gauges.Set("orvik_last_run_accounts_present",
               "Accounts whose registration was stored already, counted as copied (--resume).",
               static_cast<double>(figures.present));
    gauges.Set("orvik_last_run_index_conflicts",
               "Indexes that conflicted with an existing one, which stayed, during set-up.",
               static_cast<double>(figures.indexConflicts));
  }
  return registry;
}

std::map<std::string, double> LastSuccesses(std::string_view text) {
  // Lines such as: orvik_last_success_timestamp_seconds{mode="resume"} 1765000000.5
  constexpr std::string_view kName = "orvik_last_success_timestamp_seconds{mode=\"";
  std::map<std::string, double> found;
  for (std::size_t at = text.find(kName); at != std::string_view::npos; at = text.find(kName, at + 1)) {
    if (at != 0 && text[at - 1] != '\n') continue;
    const std::size_t modeStart = at + kName.size();
    const std::size_t modeEnd = text.find("\"} ", modeStart);
    if (modeEnd == std::string_view::npos) break;
    const std::string value(text.substr(modeEnd + 3, text.find('\n', modeEnd) - modeEnd - 3));
    char* end = nullptr;
    const double seconds = std::strtod(value.c_str(), &end);
    if (end != value.c_str() && seconds > 0)
      found[std::string(text.substr(modeStart, modeEnd - modeStart))] = seconds;
  }
  return found;
}

std::map<std::string, double> GroupLastSuccesses(std::string_view json, std::string_view job,
                                                 std::string_view instance) {
  std::map<std::string, double> found;
  const auto answer = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object() || !answer.contains("data") || !answer["data"].is_array()) return found;
  auto text = [](const nlohmann::json& object, const char* key) {
    const auto at = object.find(key);
    return at != object.end() && at->is_string() ? at->get<std::string>() : std::string();
  };
  for (const auto& group : answer["data"]) {
    if (!group.is_object() || !group.contains("labels") || !group["labels"].is_object()) continue;
    const auto& labels = group["labels"];
    // A group of the same job and host keyed by a further label is another one's.
    if (labels.size() != 2 || text(labels, "job") != job || text(labels, "instance") != instance) continue;
    const auto family = group.find("orvik_last_success_timestamp_seconds");
    if (family == group.end() || !family->is_object() || !family->contains("metrics")) continue;
    for (const auto& sample : (*family)["metrics"]) {
      if (!sample.is_object() || !sample.contains("labels") || !sample["labels"].is_object()) continue;
      const std::string mode = text(sample["labels"], "mode");
      const std::string value = text(sample, "value");
      char* end = nullptr;
      const double seconds = std::strtod(value.c_str(), &end);
      if (!mode.empty() && end != value.c_str() && seconds > 0) found[mode] = seconds;
    }
  }
  return found;
}

void CarryLastSuccesses(std::map<std::string, double>& into, const std::map<std::string, double>& earlier) {
  for (const auto& [mode, seconds] : earlier) {
    auto [at, added] = into.emplace(mode, seconds);
    if (!added && at->second < seconds) at->second = seconds;
  }
}

std::string Text(const RunFigures& figures) {
  return prometheus::TextSerializer().Serialize(Registry(figures)->Collect());
}

}  // namespace orvik::metrics
