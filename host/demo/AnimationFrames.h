// The start-up animation the demo writes into the panel's flash.
#pragma once

#include <vector>

#include "AnimationLayout.h"

namespace zop::host {

std::vector<animation::Frame> makeStartupAnimation();

} // namespace zop::host
