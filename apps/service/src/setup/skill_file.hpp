#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace zantrove::setup {

// The skill document both agents load to learn how to work with their team through zantrove: ASCII, every line
// ending in CR LF. It is written as it is, never generated or edited.
extern const std::string_view kSkillDocument;

// Writes the document as SKILL.md into each agent's skill folder under the base folder (Codex's first), replacing
// the file itself (a link there becomes a regular file). Answers the two paths; the first failure ends the call.
std::vector<std::filesystem::path> write_skills(const std::filesystem::path& base);

}  // namespace zantrove::setup
