#pragma once
// The access policy as the shell's page bridge asks it: one decision per
// call, made from the call's command, labels and committed document URL.

#include "bridge/access_policy.h"
#include "shell/bridge.h"

namespace tovi::bridge {

shell::AccessCheck access_check(AccessPolicy policy);

}  // namespace tovi::bridge
