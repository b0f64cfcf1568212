// Runs the built orvik binary with chosen settings and captures what it printed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace orvik::testing {

struct RunResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
  double seconds = 0;
  std::vector<std::string> OutLines() const;
};

// Runs ORVIK_BINARY with the environment of the test plus `env` (an empty value unsets).
RunResult RunOrvik(const std::map<std::string, std::string>& env);

}  // namespace orvik::testing
