#include "tool/orvik/model/userinfo.hpp"

#include <bson/bson.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/log/log.hpp"

namespace orvik::model {

using mongos::Result;

namespace {

using mongos::Error;

const mongos::D kById{{"_id", 1}};

// An account as an error names it: its number, or its `_id` as stored when that is no number.
std::string accountName(const std::string& id) {
  if (id.empty()) return "without _id";
  const bool number = id.find_first_not_of("-0123456789") == std::string::npos;
  return number ? id : fmt::format("with _id {}", id);
}

// A page that could not be decoded names the account, the field and the type it found there.
Error readPage(const mongos::Context& ctx, const mongos::M& filter, const mongos::FindOptions& page,
               std::vector<TolmUser>* users) {
  Error err = dbUser->FindReusing(ctx, users, filter, {page});
  if (!err.IsDecode()) return err;
  return err.Reworded(fmt::format("account {}: field \"{}\" holds {}: {}", accountName(err.documentId()),
                                  err.field(), err.foundType(), err.Text()));
}

Error logged(Error err) {
  if (err) log::Error("model FindTolmUserInfo Find error", {log::E(err)});
  return err;
}

Error findPage(const mongos::Context& ctx, const mongos::M& filter, const mongos::FindOptions& page,
               std::vector<TolmUser>* users) {
  return logged(readPage(ctx, filter, page, users));
}

mongos::M pageFilter() { return mongos::M{{"_id", mongos::M{{"$lt", kUserIdBound}}}}; }
mongos::M afterFilter(int64_t afterId) {
  return mongos::M{{"_id", mongos::M{{"$gt", afterId}, {"$lt", kUserIdBound}}}};
}

}  // namespace

Result<std::vector<TolmUser>> FindTolmUserInfo(const mongos::Context& ctx, int64_t skip, int64_t limit) {
  std::vector<TolmUser> users;
  Error err = FindTolmUserInfo(ctx, skip, limit, &users);
  if (err) users.clear();
  return {std::move(users), std::move(err)};
}

Result<std::vector<TolmUser>> FindTolmUserInfoAfter(const mongos::Context& ctx, int64_t afterId,
                                                    int64_t limit) {
  std::vector<TolmUser> users;
  Error err = FindTolmUserInfoAfter(ctx, afterId, limit, &users);
  if (err) users.clear();
  return {std::move(users), std::move(err)};
}

Error FindTolmUserInfo(const mongos::Context& ctx, int64_t skip, int64_t limit,
                       std::vector<TolmUser>* users) {
  return findPage(ctx, pageFilter(), mongos::FindOptions{.skip = skip, .limit = limit, .sort = kById}, users);
}

Error FindTolmUserInfoAfter(const mongos::Context& ctx, int64_t afterId, int64_t limit,
                            std::vector<TolmUser>* users) {
  return findPage(ctx, afterFilter(afterId), mongos::FindOptions{.limit = limit, .sort = kById}, users);
}

mongos::Result<int64_t> CountTolmUsers(const mongos::Context& ctx) {
  return dbUser->Count(ctx, pageFilter());
}

namespace {

// An account's number alone.
struct AccountNumber {
  int64_t Id = 0;
  static constexpr auto kFields = std::tuple{Field("Id", "_id", "id", &AccountNumber::Id)};
};

}  // namespace

mongos::Result<std::optional<int64_t>> LastAccount(const mongos::Context& ctx) {
  std::vector<AccountNumber> found;
  const mongos::FindOptions last{.limit = 1, .sort = mongos::D{{"_id", -1}}, .projection = kById};
  if (Error err = logged(dbUser->Find(ctx, &found, pageFilter(), {last})))
    return {std::nullopt, std::move(err)};
  if (found.empty()) return {std::nullopt, {}};
  return {found.front().Id, {}};
}

mongos::Result<bool> AccountAtOrBefore(const mongos::Context& ctx, int64_t skip, int64_t throughId) {
  std::vector<AccountNumber> found;
  // Whether more than `skip` accounts are numbered up to `throughId` does not depend on their
  // order: the store skips them as it finds them, without sorting the collection first.
  const mongos::FindOptions past{.skip = skip, .limit = 1, .projection = kById};
  const mongos::M through{{"_id", mongos::M{{"$lte", throughId}, {"$lt", kUserIdBound}}}};
  if (Error err = logged(dbUser->Find(ctx, &found, through, {past}))) return {false, std::move(err)};
  return {!found.empty(), {}};
}

mongos::Result<int64_t> CountTolmUsersAfter(const mongos::Context& ctx, int64_t afterId) {
  return dbUser->Count(ctx, afterFilter(afterId));
}

// Shared by the reader and its one worker thread, which reads page after page: a thread of its
// own for each page would leave the memory of its pages in an allocator arena of its own.
struct PageAhead::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::function<Error(std::vector<TolmUser>*)> job;  // the read asked for, until the worker takes it
  bool finished = false;
  bool closed = false;  // no read will be asked for any more: the worker ends
  Error err;
  std::vector<TolmUser> users;

  void work() {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return job || closed; });
      if (!job) return;
      auto read = std::move(job);
      job = nullptr;
      lock.unlock();
      Error result = read(&users);
      lock.lock();
      err = std::move(result);
      finished = true;
      changed.notify_all();
    }
  }
};

PageAhead::~PageAhead() {
  Discard();
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->changed.notify_all();
}

Error PageAhead::Next() {
  if (first_) {
    first_ = false;
    if (afterId_) {
      start(afterFilter(*afterId_), mongos::FindOptions{.limit = pageSize_, .sort = kById});
    } else {
      start(pageFilter(), mongos::FindOptions{.skip = skip_, .limit = pageSize_, .sort = kById});
    }
  }
  if (!running_) return Error::Message("no page is being read ahead");
  {
    // The read ends with its context: a stop ends this wait within the read's own bound.
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->finished; });
  }
  running_ = false;
  std::swap(users_, state_->users);
  if (state_->err.IsContextEnded() && ctx_.Err()) return std::move(state_->err);
  return logged(std::move(state_->err));
}

void PageAhead::ReadAhead() {
  if (!users_.empty())
    start(afterFilter(users_.back().Id), mongos::FindOptions{.limit = pageSize_, .sort = kById});
}

void PageAhead::start(mongos::M filter, mongos::FindOptions page) {
  Discard();
  if (!state_) {
    state_ = std::make_shared<State>();
    // The worker keeps the state: it may outlive this object, as a discarded read does.
    std::thread([state = state_] { state->work(); }).detach();
  }
  std::lock_guard lock(state_->mutex);
  state_->finished = false;
  state_->err = {};
  read_ = ctx_.WithCancel();
  // The read keeps a copy of the context: the caller's may be gone before it ends.
  state_->job = [ctx = read_, filter = std::move(filter), page = std::move(page)](
                    std::vector<TolmUser>* users) { return readPage(ctx, filter, page, users); };
  running_ = true;
  state_->changed.notify_all();
}

void PageAhead::Discard() {
  if (!running_) return;
  running_ = false;
  read_.Cancel();
  const std::shared_ptr<State> state = state_;
  std::lock_guard lock(state->mutex);
  if (state->finished) return;
  // The worker ends after the read it is in, which the cancellation ends; this object starts
  // afresh with another.
  state->closed = true;
  state_.reset();
}

namespace {

// The account's texts that its registration copies, by stored name.
std::array<std::pair<const char*, const std::string*>, 6> copiedTexts(const TolmUser& user) {
  return {{{"regIp", &user.RegIp},
           {"nickName", &user.NickName},
           {"mobile", &user.Mobile},
           {"device", &user.Device},
           {"agentInviteCode", &user.AgentInviteCode},
           {"districtCode", &user.DistrictCode}}};
}

}  // namespace

Error CheckAccount(const TolmUser& user) {
  if (user.Id < 0) {
    return Error::Message(fmt::format("account {}: field \"_id\" holds a negative number", user.Id));
  }
  for (const auto& [key, text] : copiedTexts(user)) {
    // NUL is a character like any other, in UTF-8 and in a BSON string.
    if (!bson_utf8_validate(text->data(), text->size(), true)) {
      return Error::Message(
          fmt::format("account {}: field \"{}\" holds a string that is not valid UTF-8", user.Id, key));
    }
  }
  return {};
}

std::pair<const char*, std::size_t> LargestCopiedText(const TolmUser& user) {
  std::pair<const char*, std::size_t> largest{"", 0};
  for (const auto& [key, text] : copiedTexts(user)) {
    if (text->size() > largest.second) largest = {key, text->size()};
  }
  return largest;
}

}  // namespace orvik::model
