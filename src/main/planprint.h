// `quibrano --plan`: the plan worked out from the working folder's files
// (relf.ini, the configuration and its rules, quibrano.conf), printed as a
// table or JSON. It only reads: no lock, no journal, no file written, no
// port opened, so it may run beside the program working in that folder.
#pragma once

#include "commandline.h"

namespace quibrano {

// The exit status: 0, or 1 when the configuration cannot be read.
int PrintPlan(const PlanOptions& options);

}  // namespace quibrano
