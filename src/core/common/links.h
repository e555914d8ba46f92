// Which addresses the page may hand to the system's default handler: web, mail and
// telephone links whose scheme is followed by at least one word character.
#pragma once

#include <string_view>

namespace gd {

bool is_openable_link(std::string_view address);

}  // namespace gd
