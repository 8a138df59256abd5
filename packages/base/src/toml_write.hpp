#pragma once

#include <string>
#include <string_view>

namespace zantrove {

// Appends `text` as a TOML basic string: quotation mark, reverse solidus and control characters escaped (the short
// forms where TOML has them, else \u00XX), everything else raw UTF-8. TOML cannot hold text that is not UTF-8: then
// throws DecodeError "<subject> is not valid UTF-8" and appends nothing.
void append_toml_string(std::string& out, std::string_view text, std::string_view subject);

}  // namespace zantrove
