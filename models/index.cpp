/*
 * Drives the initialisation of the model packages from a single ordered table. InitIndex walks the
 * table and runs each package's Init over MgoManager, stopping at the first error; Packages walks
 * the same table and collects the declarations without initialising anything. A package added to
 * the table is thus seen by both, in the same place.
 */
#include "models/index.hpp"

#include "common/mongos/context.hpp"

#include "models/accessmod/access.hpp"
#include "models/activitymod/activity.hpp"
#include "models/adminMod/admin.hpp"
#include "models/advertiseLocMod/advertise.hpp"
#include "models/advertiseMod/advertise.hpp"
#include "models/announInfoMod/announInfo.hpp"
#include "models/appInfoMod/appInfo.hpp"
#include "models/authorityMod/authority.hpp"
#include "models/blocDailystatmod/daily.hpp"
#include "models/channelCodeBlocStatMod/channelCodeStat.hpp"
#include "models/channelmod/channel.hpp"
#include "models/dailyhourstatmod/hour.hpp"
#include "models/dailystatmod/daily.hpp"
#include "models/downloadCpc/downloadInfo.hpp"
#include "models/downloadInfo/downloadInfo.hpp"
#include "models/landingPage/loandingpage.hpp"
#include "models/landpageImg/img.hpp"
#include "models/mediatag/mediatag.hpp"
#include "models/minutestatmod/minute.hpp"
#include "models/opLogMod/opLog.hpp"
#include "models/rechargechannelmod/rechargechannel.hpp"
#include "models/rechargemod/recharge.hpp"
#include "models/registermod/register.hpp"
#include "models/statrecord/statrecord.hpp"
#include "models/syncrecharge/recharge.hpp"
#include "models/syncrecord/statrecord.hpp"
#include "models/syncvip/vip.hpp"
#include "models/syncwithdraw/withdraw.hpp"
#include "models/versionMod/version.hpp"
#include "models/withdrawUserOrdermod/userWithddrawOrder.hpp"

namespace orvik::models {

namespace {

// One package's entry. The type of init picks, among the package's overloads of Init, the one
// taking a context and a manager. Default arguments do not apply through a function pointer, so
// the caller has to pass the manager itself.
struct Step {
  Error (*init)(const Context&, const std::shared_ptr<Manager>&);
  const PackageDecl& (*declaration)();
};

// The packages in the order the statistics store is initialised.
constexpr Step kSequence[] = {
    {appInfoMod::Init, appInfoMod::Declaration},
    {authorityMod::Init, authorityMod::Declaration},
    {adminMod::Init, adminMod::Declaration},
    {rechargemod::Init, rechargemod::Declaration},
    {accessmod::Init, accessmod::Declaration},
    {registermod::Init, registermod::Declaration},
    {channelmod::Init, channelmod::Declaration},
    {statrecord::Init, statrecord::Declaration},
    {dailystatmod::Init, dailystatmod::Declaration},
    {minutestatmod::Init, minutestatmod::Declaration},
    {opLogMod::Init, opLogMod::Declaration},
    {landingPage::Init, landingPage::Declaration},
    {advertiseMod::Init, advertiseMod::Declaration},
    {advertiseLocMod::Init, advertiseLocMod::Declaration},
    {versionMod::Init, versionMod::Declaration},
    {downloadInfo::Init, downloadInfo::Declaration},
    {announInfoMod::Init, announInfoMod::Declaration},
    {downloadCpc::Init, downloadCpc::Declaration},
    {blocDailystatmod::Init, blocDailystatmod::Declaration},
    {withdrawUserOrdermod::Init, withdrawUserOrdermod::Declaration},
    {rechargechannelmod::Init, rechargechannelmod::Declaration},
    {channelCodeBlocStatMod::Init, channelCodeBlocStatMod::Declaration},
    {syncrecord::Init, syncrecord::Declaration},
    {syncwithdraw::Init, syncwithdraw::Declaration},
    {syncvip::Init, syncvip::Declaration},
    {syncrecharge::Init, syncrecharge::Declaration},
    {landpageImg::Init, landpageImg::Declaration},
    {mediatag::Init, mediatag::Declaration},
    {dailyhourstatmod::Init, dailyhourstatmod::Declaration},
    {activitymod::Init, activitymod::Declaration},
};

}  // namespace

// Uses the background context, which has no deadline and is not cancelled, so the sequence ends
// only by finishing or by a failure.
Error InitIndex() { return InitIndex(Context::Background()); }

Error InitIndex(const Context& ctx) {
  // Nothing is undone on failure: if rechargemod, the fourth entry, fails, the three packages
  // before it stay initialised and accessmod and those after it are not started.
  for (const Step& step : kSequence) {
    if (Error err = step.init(ctx, MgoManager)) return err;
  }
  // An empty Error tests false and means success.
  return {};
}

std::vector<const PackageDecl*> Packages() {
  std::vector<const PackageDecl*> packages;
  // Stores addresses of what the declaration functions return by reference; the caller does not
  // own them and must not delete them.
  for (const Step& step : kSequence) packages.push_back(&step.declaration());
  return packages;
}

}  // namespace orvik::models
