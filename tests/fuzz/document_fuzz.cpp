// Arbitrary bytes as a stored document: validation, then decoding into records of every field
// kind, their map form and the generic reading, which must write every element back as it
// came. Nothing may crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/mongos/record.hpp"
#include "common/utils/convertUtil.hpp"

namespace {

using orvik::mongos::Decimal;
using orvik::mongos::Field;
using orvik::mongos::ObjectId;
using orvik::mongos::Time;

struct Inner {
  std::string Name;
  int64_t Count = 0;
  static constexpr auto kFields = std::tuple{Field("Name", "name", "name", &Inner::Name),
                                             Field("Count", "count", "count", &Inner::Count)};
};

struct Everything {
  ObjectId ID;
  int64_t Id = 0;
  uint64_t UserId = 0;
  int32_t AppId = 0;
  uint32_t Small = 0;
  bool Flag = false;
  double Ratio = 0;
  float Half = 0;
  std::string Text;
  Time At;
  Decimal Amount;
  std::vector<std::string> Tags;
  std::vector<Inner> Items;
  Inner Nested;
  orvik::mongos::Value Any;
  static constexpr auto kFields = std::tuple{
      Field("ID", "_id", "id", &Everything::ID, orvik::mongos::kStoreOmitEmpty),
      Field("Id", "id", "num", &Everything::Id),
      Field("UserId", "userId", "userId", &Everything::UserId),
      Field("AppId", "appId", "appId", &Everything::AppId),
      Field("Small", "small", "small", &Everything::Small),
      Field("Flag", "flag", "flag", &Everything::Flag),
      Field("Ratio", "ratio", "ratio", &Everything::Ratio),
      Field("Half", "half", "half", &Everything::Half),
      Field("Text", "text", "text", &Everything::Text, orvik::mongos::kJsonOmitEmpty),
      Field("At", "at", "at", &Everything::At),
      Field("Amount", "amount", "amount", &Everything::Amount),
      Field("Tags", "tags", "tags", &Everything::Tags),
      Field("Items", "items", "items", &Everything::Items),
      Field("Nested", "nested", "nested", &Everything::Nested, orvik::mongos::kJsonInline),
      Field("Any", "any", "any", &Everything::Any),
  };
};

// The element's type and value bytes.
std::string elementBytes(const bson_iter_t* iter) {
  orvik::mongos::Bson one;
  bson_append_iter(one.get(), "", 0, iter);
  return std::string(reinterpret_cast<const char*>(bson_get_data(one.get())), one.get()->len);
}

// The two documents hold the same elements in the same order: same keys (in arrays, which
// are written back numbered 0, 1, ..., only the order), same types, and outside containers
// the same bytes.
bool sameElements(bson_iter_t a, bson_iter_t b, bool array) {
  while (true) {
    const bool moreA = bson_iter_next(&a), moreB = bson_iter_next(&b);
    if (moreA != moreB) return false;
    if (!moreA) return true;
    if (!array && std::string_view(bson_iter_key(&a)) != bson_iter_key(&b)) return false;
    if (bson_iter_type(&a) != bson_iter_type(&b)) return false;
    if (BSON_ITER_HOLDS_DOCUMENT(&a) || BSON_ITER_HOLDS_ARRAY(&a)) {
      bson_iter_t childA, childB;
      if (!bson_iter_recurse(&a, &childA) || !bson_iter_recurse(&b, &childB)) return false;
      if (!sameElements(childA, childB, BSON_ITER_HOLDS_ARRAY(&a))) return false;
    } else if (elementBytes(&a) != elementBytes(&b)) {
      return false;
    }
  }
}

// Read as an ordered document and written back, every element comes back as it was; a second
// round trip changes nothing more.
void roundTrip(const bson_t* doc) {
  auto [once, err] = orvik::mongos::ToBson(orvik::mongos::ReadD(doc));
  if (err) std::abort();
  bson_iter_t in, out;
  if (!bson_iter_init(&in, doc) || !bson_iter_init(&out, once.get()) || !sameElements(in, out, false)) {
    std::abort();
  }
  auto [twice, err2] = orvik::mongos::ToBson(orvik::mongos::ReadD(once.get()));
  if (err2 || !(twice == once)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bson_t doc;
  if (!bson_init_static(&doc, data, size)) return 0;
  // What the driver hands over has passed its own validation; the decoders must still hold
  // on anything the validator lets through.
  size_t offset = 0;
  if (!bson_validate(&doc, BSON_VALIDATE_NONE, &offset)) return 0;
  Everything record;
  if (!orvik::mongos::DecodeRecord(&doc, &record)) {
    (void)orvik::utils::Struct2Map(record);
    bson_t out = BSON_INITIALIZER;
    (void)orvik::mongos::EncodeRecord(&out, record);
    bson_destroy(&out);
  }
  (void)orvik::mongos::ReadM(&doc);
  roundTrip(&doc);
  return 0;
}
