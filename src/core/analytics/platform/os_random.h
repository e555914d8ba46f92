// The operating system's cryptographic random source, behind the installation identifier.
#pragma once

#include <cstddef>

namespace gd::analytics::detail {

// Fills the buffer; false when the source fails.
bool fill_os_random(unsigned char* buffer, std::size_t size);

}  // namespace gd::analytics::detail
