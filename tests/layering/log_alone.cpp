// The logger alone: a line with a duration field.
#include <chrono>

#include "common/log/log.hpp"

int main() {
  orvik::log::Info("log alone", {orvik::log::Any("took", std::chrono::milliseconds(1500))});
  return orvik::log::StdoutLost() ? 1 : 0;
}
