// The store layer alone: a record-taking update, whose templates convert the record to its
// JSON form, reaches the (unconnected) manager.
#include "common/mongos/mongo_tool.hpp"
#include "tests/layering/sample_record.hpp"

int main() {
  using namespace orvik::mongos;
  auto tool = New(NewManager("mongodb://127.0.0.1:1/alone"), "samples");
  Sample sample{.Count = 1};
  auto [result, err] = tool->UpdateMOne(Context::Background(), M{{"_id", 1}}, &sample);
  auto form = JsonMap(sample);
  const bool converted = form && form->at("count").Is<double>();
  return converted && err.Text() == "client is disconnected" ? 0 : 1;
}
