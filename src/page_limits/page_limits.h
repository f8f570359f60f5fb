#pragma once
// What a page may make the shell do on its own, and how its data is kept
// from the machine's other users. The GTK backend applies these rules
// (shell/gtk/page_limits.cpp, downloads.cpp, web_context.cpp); the system
// opener rate-limits with them.
//
//   rate_limit.h       how often: a burst, then a steady rate
//   user_activation.h  whether the user has just acted on the window
//   dialog_gate.h      one script-opened dialog at a time, and a rest after
//   private_folder.h   website data and cache folders only this user reads
//
// May use: base/ only.

#include "page_limits/dialog_gate.h"
#include "page_limits/private_folder.h"
#include "page_limits/rate_limit.h"
#include "page_limits/user_activation.h"
