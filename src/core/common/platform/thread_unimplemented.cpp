// Platforms without a port keep the thread's scheduling as it is.
#include "common/platform/thread.h"

namespace gd {

void run_when_idle() {}

}  // namespace gd
