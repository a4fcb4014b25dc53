#pragma once

// The retry settings of polling ([Option] CountReplyAnswer and IntervalReplyAnswer): the
// main window's settings load and save them, the options window edits them, the request
// scheduling reads them.

#include <atomic>

extern std::atomic<int> CountReplyAnswer;
extern std::atomic<int> IntervalReplyAnswer;
