// Which addresses the crawler accepts and follows: web addresses only, and links within the
// start page's site, which counts its host with and without a leading "www.".
#pragma once

#include <string>
#include <string_view>

namespace gd::extractor {

// True for an http:// or https:// address (any letter case) with something after the scheme.
bool is_web_address(std::string_view address);

// The address without its fragment: "#..." names a place in a page, not another page.
std::string without_fragment(std::string_view address);

// The key two hosts of one site share: lower case, without a leading "www.".
std::string site_key(std::string_view host);

bool same_site(std::string_view key, std::string_view host);

}  // namespace gd::extractor
