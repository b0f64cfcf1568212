// The copy loop's library alone: an account becomes its registration record.
#include "tool/orvik/service/service.hpp"

int main() {
  orvik::model::TolmUser user;
  user.Id = 130001;
  auto record = orvik::service::ToRegister(user, true);
  return record.UserId == 130001 && record.AppId == orvik::service::kAppId && record.BlocDeduction ? 0 : 1;
}
