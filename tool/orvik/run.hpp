// The job's two modes from start-up to exit status, and the stop that signals ask for.
#pragma once

#include "tool/orvik/report.hpp"

namespace orvik {

struct RunOptions {
  bool resume = false;       // --resume
  bool incremental = false;  // --incremental
  bool progress = true;      // not --no-progress
  bool outputLost = false;   // standard output was closed when the process started
  MetricsOptions metrics{};
};

// Sets up the stores and copies the accounts; returns the exit status.
int RunCopy(const RunOptions& options);
// Connects both stores and verifies the registrations, writing nothing; returns the exit status.
int RunVerify(const RunOptions& options);

// Ends the process with the status. A store call or a metrics push left running by a stop or a
// failure may still wait on a peer that stopped answering: the process then ends without
// running exit handlers, which would wait for it or take its connection away under it.
[[noreturn]] void Exit(int status);

}  // namespace orvik
