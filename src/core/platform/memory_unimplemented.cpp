// Platforms without a port keep freed memory with the allocator, which is what the allocator
// does anyway: nothing is lost but the pages it could have returned.
#include "platform/memory.h"

namespace gd::platform {

void return_free_memory() {}

}  // namespace gd::platform
