#pragma once

// The scheme's edit mode: its elements are placed and bound instead of operated. The main
// window's scheme commands switch it; the frame and the elements read it.

#include <atomic>

extern std::atomic<bool> SchemeEditMode;
