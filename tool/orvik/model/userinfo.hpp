// The user store's accounts, as the job reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/mongos/mongo_tool.hpp"

namespace orvik::model {

using mongos::Field;
using mongos::Time;

// One account of the user store; its number is the document's _id.
struct TolmUser {
  int64_t Id = 0;
  std::string Region{};
  std::string RegIp{};
  std::string LastIp{};
  std::string NickName{};
  std::string Mobile{};
  std::string InviteCode{};
  std::string DevID{};
  std::string Device{};
  std::string SysType{};
  std::string AppVer{};
  Time CreatedAt{};
  Time UpdatedAt{};
  std::string AgentInviteCode{};
  std::string DistrictCode{};
  bool IsDirect = false;

  static constexpr auto kFields = std::tuple{
      Field("Id", "_id", "id", &TolmUser::Id),
      Field("Region", "region", "region", &TolmUser::Region),
      Field("RegIp", "regIp", "regIp", &TolmUser::RegIp),
      Field("LastIp", "lastIp", "lastIp", &TolmUser::LastIp),
      Field("NickName", "nickName", "nickName", &TolmUser::NickName),
      Field("Mobile", "mobile", "mobile", &TolmUser::Mobile),
      Field("InviteCode", "inviteCode", "inviteCode", &TolmUser::InviteCode),
      Field("DevID", "devID", "devID", &TolmUser::DevID),
      Field("Device", "device", "device", &TolmUser::Device),
      Field("SysType", "sysType", "sysType", &TolmUser::SysType),
      Field("AppVer", "appVer", "appVer", &TolmUser::AppVer),
      Field("CreatedAt", "createdAt", "createdAt", &TolmUser::CreatedAt),
      Field("UpdatedAt", "updatedAt", "updatedAt", &TolmUser::UpdatedAt),
      Field("AgentInviteCode", "agentInviteCode", "agentInviteCode", &TolmUser::AgentInviteCode),
      Field("DistrictCode", "districtCode", "districtCode", &TolmUser::DistrictCode),
      Field("IsDirect", "isDirect", "isDirect", &TolmUser::IsDirect),
  };
};

// Accounts at or above this number are never read.
inline constexpr int64_t kUserIdBound = 100000000;

// The user store's manager and the tool over its "user" collection, set at start-up.
inline std::shared_ptr<mongos::Manager> ManagerTolm;
// Until UserInit binds it, the tool's calls fail naming that call, as the packages' tools do.
inline std::shared_ptr<mongos::MongoTool> dbUser = mongos::MongoTool::Unbound("user", "model::UserInit()");

// One page of accounts below the bound, ascending by number. A failed read is logged as
// "model FindTolmUserInfo Find error" and returned; an account that cannot be decoded is
// named in the error with its _id, the field and the type found there.
mongos::Result<std::vector<TolmUser>> FindTolmUserInfo(const mongos::Context& ctx, int64_t skip,
                                                       int64_t limit);
// As FindTolmUserInfo, for the accounts after the one numbered `afterId`: a page that no
// account added or removed before it can shift.
mongos::Result<std::vector<TolmUser>> FindTolmUserInfoAfter(const mongos::Context& ctx, int64_t afterId,
                                                            int64_t limit);

// The same reads into the caller's list, whose accounts keep their memory from page to page;
// the list then holds exactly the page. After a failure its contents are unspecified.
mongos::Error FindTolmUserInfo(const mongos::Context& ctx, int64_t skip, int64_t limit,
                               std::vector<TolmUser>* users);
mongos::Error FindTolmUserInfoAfter(const mongos::Context& ctx, int64_t afterId, int64_t limit,
                                    std::vector<TolmUser>* users);

// How many accounts lie below the bound, counted by the store; for estimates, not for paging.
mongos::Result<int64_t> CountTolmUsers(const mongos::Context& ctx);
// The highest account number below the bound; none when no account is stored.
mongos::Result<std::optional<int64_t>> LastAccount(const mongos::Context& ctx);
// Whether the account at this skip position (in number order) is numbered `throughId` or lower;
// false when fewer accounts are stored.
mongos::Result<bool> AccountAtOrBefore(const mongos::Context& ctx, int64_t skip, int64_t throughId);
// How many of them come after the account numbered `afterId`.
mongos::Result<int64_t> CountTolmUsersAfter(const mongos::Context& ctx, int64_t afterId);

// The accounts of a run, page by page: the first page by skip count (or after a given account),
// each later one after the last account read. The next page is read on a thread of its own while the caller
// works on the one before. A read's failure is logged when taken, which keeps the log in the order a plain
// read gives. Every read runs within the context: a cancelled context (a stop) ends the wait for
// a page at once, with the context's error, unlogged.
class PageAhead {
 public:
  // With `afterId`, the first page is the accounts after the one of that number instead.
  PageAhead(const mongos::Context& ctx, int64_t skip, int64_t pageSize, std::optional<int64_t> afterId = {})
      : ctx_(ctx), afterId_(afterId), skip_(skip), pageSize_(pageSize) {}
  PageAhead(const PageAhead&) = delete;
  PageAhead& operator=(const PageAhead&) = delete;
  // Cancels a read still running.
  ~PageAhead();

  // Reads the first page, or takes the one read ahead. A failure is logged as the reads log it;
  // an ended context is returned unlogged.
  mongos::Error Next();
  // Starts reading the page after this one: the current page stays as it is until Next.
  void ReadAhead();
  // Cancels a read still running, unlogged; its thread ends alone.
  void Discard();

  // The current page; its accounts keep their memory from page to page.
  const std::vector<TolmUser>& users() const { return users_; }
  bool full() const { return static_cast<int64_t>(users_.size()) == pageSize_; }

 private:
  struct State;
  void start(mongos::M filter, mongos::FindOptions page);

  mongos::Context ctx_;
  mongos::Context read_;  // the running read's: a child of ctx_ that Discard cancels
  std::optional<int64_t> afterId_{};
  int64_t skip_;
  int64_t pageSize_;
  bool first_ = true;
  std::vector<TolmUser> users_;
  std::shared_ptr<State> state_;  // shared with the reading thread
  bool running_ = false;
};

// Refuses an account that cannot be copied as it stands: a negative number, or a copied text
// that is not valid UTF-8 (NUL is valid). The error names the account, the field and what it
// holds.
mongos::Error CheckAccount(const TolmUser& user);

// The stored name and byte length of the longest text of the account that its registration
// copies.
std::pair<const char*, std::size_t> LargestCopiedText(const TolmUser& user);

}  // namespace orvik::model
