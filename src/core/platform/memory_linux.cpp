/*
 * On Linux, freed heap pages are handed back through glibc's malloc_trim.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace gd::platform {

// A pad of 0 leaves no free space untrimmed at the top of the heap.
void return_free_memory() { malloc_trim(0); }

}  // namespace gd::platform
