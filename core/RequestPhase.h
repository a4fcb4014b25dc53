#pragma once

#include <cstdint>

// A device's request timer ticks every kRequestTickMs; its first tick after a start comes
// RequestPhaseMs(Handle) into that period, so that many devices do not all tick at once.
// The phase is at most the period: an interval below it marks the first tick still to come.
constexpr int kRequestTickMs = 1000;
int RequestPhaseMs(uint64_t handle, int periodMs);
