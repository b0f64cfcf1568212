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

Error InitIndex() {
  const Context ctx = Context::Background();
  if (Error err = appInfoMod::Init()) return err;
  if (Error err = authorityMod::Init()) return err;
  if (Error err = adminMod::Init()) return err;
  if (Error err = rechargemod::Init()) return err;
  if (Error err = accessmod::Init()) return err;
  if (Error err = registermod::Init()) return err;
  if (Error err = channelmod::Init()) return err;
  if (Error err = statrecord::Init()) return err;
  if (Error err = dailystatmod::Init()) return err;
  if (Error err = minutestatmod::Init()) return err;
  if (Error err = opLogMod::Init()) return err;
  if (Error err = landingPage::Init()) return err;
  if (Error err = advertiseMod::Init()) return err;
  if (Error err = advertiseLocMod::Init()) return err;
  if (Error err = versionMod::Init()) return err;
  if (Error err = downloadInfo::Init()) return err;
  if (Error err = announInfoMod::Init()) return err;
  if (Error err = downloadCpc::Init()) return err;
  if (Error err = blocDailystatmod::Init()) return err;
  if (Error err = withdrawUserOrdermod::Init()) return err;
  if (Error err = rechargechannelmod::Init()) return err;
  if (Error err = channelCodeBlocStatMod::Init()) return err;
  if (Error err = syncrecord::Init()) return err;
  if (Error err = syncwithdraw::Init(ctx)) return err;
  if (Error err = syncvip::Init(ctx)) return err;
  if (Error err = syncrecharge::Init(ctx)) return err;
  if (Error err = landpageImg::Init(ctx)) return err;
  if (Error err = mediatag::Init(ctx)) return err;
  if (Error err = dailyhourstatmod::Init(ctx)) return err;
  return activitymod::Init();
}

}  // namespace orvik::models
