#include "models/index.hpp"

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

void InitIndex() {
  const Context ctx = Context::Background();
  appInfoMod::Init();
  authorityMod::Init();
  adminMod::Init();
  rechargemod::Init();
  accessmod::Init();
  registermod::Init();
  channelmod::Init();
  statrecord::Init();
  dailystatmod::Init();
  minutestatmod::Init();
  opLogMod::Init();
  landingPage::Init();
  advertiseMod::Init();
  advertiseLocMod::Init();
  versionMod::Init();
  downloadInfo::Init();
  announInfoMod::Init();
  downloadCpc::Init();
  blocDailystatmod::Init();
  withdrawUserOrdermod::Init();
  rechargechannelmod::Init();
  channelCodeBlocStatMod::Init();
  syncrecord::Init();
  syncwithdraw::Init(ctx);
  syncvip::Init(ctx);
  syncrecharge::Init(ctx);
  landpageImg::Init(ctx);
  mediatag::Init(ctx);
  dailyhourstatmod::Init(ctx);
  activitymod::Init();
}

}  // namespace orvik::models
