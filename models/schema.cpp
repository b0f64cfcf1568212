#include "models/schema.hpp"

#include <cstdlib>
#include <unistd.h>

#include <fmt/format.h>

namespace orvik::models {

StopMessage FormA(std::string_view collection) {
  return [collection](const std::string& err) {
    return fmt::format("{} model set index err ==>[{}]", collection, err);
  };
}

StopMessage FormB(std::string_view collection) {
  return [collection](const std::string& err) {
    return fmt::format("Model {} InitIndex error {}", collection, err);
  };
}

StopMessage FormC(std::string_view format) {
  return [format](const std::string& err) { return fmt::format(fmt::runtime(format), err); };
}

void StopRun(const std::string& message) {
  std::string line = message + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  std::_Exit(2);
}

void BindAndIndex(std::shared_ptr<MongoTool>& tool, std::string_view collection,
                  const std::vector<IndexModel>& indexes, const Context& ctx,
                  const StopMessage& message) {
  tool = mongos::New(mongos::MgoManager, std::string(collection));
  auto [names, err] = tool->CreateIndex(ctx, indexes);
  if (err) StopRun(message(err.Text()));
}

}  // namespace orvik::models
