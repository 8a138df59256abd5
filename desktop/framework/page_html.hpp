#pragma once

#include <string>
#include <string_view>

namespace zantrove::framework {

// Text for a double-quoted HTML attribute value.
std::string escape_attribute(std::string_view text);

// A <meta http-equiv="Content-Security-Policy"> element carrying the policy.
std::string policy_meta(std::string_view policy);

// The document with `markup` placed at the start of its head: right after the <head> tag, or where the head
// begins implicitly (after the <html> tag or the doctype) when the document has no such tag. Elements there come
// before any of the page's own, so a policy placed there covers every script of the page.
std::string insert_at_head_start(std::string_view html, std::string_view markup);

}  // namespace zantrove::framework
