// Giving the memory the process has freed back to the system.
#pragma once

namespace gd::platform {

// Hands the allocator's free pages back to the system. The allocator keeps what a program
// frees for its next allocations, which after a burst of work (the start, an extraction)
// leaves megabytes resident that nothing uses. Costs a few milliseconds; call it when the
// program has gone quiet.
void return_free_memory();

}  // namespace gd::platform
