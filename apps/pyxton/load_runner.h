#pragma once

#include <functional>

namespace pyxton {

// The window's player::LoadRunner: work runs on a thread of its own while
// this thread goes on with its events (repaints, timers, calls from other
// threads), so the window never freezes however long a tune takes to read
// and convert. Mouse and key input waits until work has finished: a click
// cannot start a second load, or anything else, in the middle of one.
// Called on the main thread; rethrows what escapes work.
void RunWhileEventsRun(const std::function<void()>& work);

} // namespace pyxton
