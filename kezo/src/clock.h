// clock.h - the one clock of the stand-in: deadlines, time-outs and trace
// time stamps are all measured on it.
#pragma once

#include <chrono>

namespace kezo {

using Clock = std::chrono::steady_clock;

}  // namespace kezo
