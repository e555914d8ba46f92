// Which addresses the page may hand to the system's default handler (web, mail and
// telephone links whose scheme is followed by at least one word character), and in what form.
#pragma once

#include <string>
#include <string_view>

namespace gd {

bool is_openable_link(std::string_view address);

// The address as the handler gets it. A mailto: address keeps only its subject and body
// header fields (RFC 6068 section 2): others, such as attach, would let a page make the
// mail client attach local files or add hidden recipients. Other addresses are unchanged.
std::string link_for_handler(std::string_view address);

}  // namespace gd
