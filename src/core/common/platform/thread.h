// Scheduling of the calling thread, for work that must not slow what the user waits for.
#pragma once

namespace gd {

// From now on the calling thread runs only when a processor would otherwise idle. For a
// thread of its own: the change cannot be undone without privileges. Does nothing where the
// system has no such class.
void run_when_idle();

}  // namespace gd
