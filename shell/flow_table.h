// The flows of this build: the one place where the choices of the home
// screen are wired to the screens of each subsystem. The home loop itself
// (shell/interactive.h) knows only the table.
#pragma once

#include "shell/interactive.h"

namespace velloran {

// Every choice of the home screen with its flow.
FlowTable HomeFlows();

}  // namespace velloran
