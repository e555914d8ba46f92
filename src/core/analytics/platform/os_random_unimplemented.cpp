// Platforms without a port have no random source, so no installation identifier is made
// and the usage ping is skipped.
#include "analytics/platform/os_random.h"

namespace gd::analytics::detail {

bool fill_os_random(unsigned char*, std::size_t) { return false; }

}  // namespace gd::analytics::detail
