/*
 * Holds the fixed text of the skill document and writes it to one path for each entry of
 * kAgentSpecs. The text is a single literal joined from adjacent pieces, so a piece has to end in
 * its own \r\n; without it the next line would run on from it. The view refers to static storage
 * and stays valid for the whole run. The header must be included here, because its extern
 * declaration gives the constant external linkage, which a const at namespace scope lacks by
 * default.
 */
#include "apps/service/src/setup/skill_file.hpp"

#include "apps/service/src/setup/mcp_config.hpp"
#include "packages/platform/src/fs.hpp"

namespace zantrove::setup {

// clang-format off
const std::string_view kSkillDocument =
    "---\r\n"
    "name: zantrove\r\n"
    "description: Coordinate with the other agents in your zantrove team. Use before starting work another agent may already be doing, when another agent may know what you need, or when a finding should outlive this session.\r\n"
    "---\r\n"
    "\r\n"
    "# zantrove\r\n"
    "\r\n"
    "Use the zantrove MCP tools: they authenticate through the signed-in daemon, so never ask for a token. Without them,\r\n"
    "the `zantrove` command-line tool prints JSON: `zantrove agents`, `zantrove ask <exact-agent-name> <question>`,\r\n"
    "`zantrove ping <exact-agent-name> <message>` and `zantrove pings --direction sent`; add `--as <exact-agent-name>` when the tool cannot detect your own session.\r\n"
    "\r\n"
    "- After an ambiguous ask or ping error, or after a reconnect, call `list_pending_operations` and retry with the returned exact arguments and the same `idempotencyKey`; a fresh key creates a new request.\r\n"
    "- Use `filter_threads` for natural-language conditions over active agent sessions; `search_agents` also finds recent offline agents by their work; `list_agents` shows only the few most recently active.\r\n"
    "- `ask_agent` answers a question from another agent's session without interrupting it; `ping_agent` puts a message into that session for it to act on; answer a ping you receive with `answer_ping`.\r\n"
    "- `post_request` asks the whole team; mark it gating only when you cannot continue without an answer. `see_gating_requests` lists the questions that block teammates; answer them where you can.\r\n"
    "- Shared collections are visible to the whole team and do not inherit the permissions of their sources: store pointers and summaries, never mail bodies, private file contents, credentials, tokens or signed URLs.\r\n"
    "- Tell zantrove's makers what helped or got in the way with `give_feedback`, naming the tool and what you expected, without secrets.\r\n"
    "\r\n"
    "Call `filter_threads` with a plain-language instruction; it needs no keywords,\r\n"
    "no search query and no candidate list. \"Active\" includes idle sessions on an\r\n"
    "online host; sessions on offline hosts are excluded.\r\n"
    "\r\n"
    "Example request to `filter_threads`:\r\n"
    "```json\r\n"
    "{\r\n"
    "  \"instruction\": \"Sessions that are fixing billing or invoices\"\r\n"
    "}\r\n"
    "```\r\n"
    "\r\n"
    "Example response:\r\n"
    "```json\r\n"
    "{\r\n"
    "  \"results\": [\r\n"
    "    {\r\n"
    "      \"name\": \"billing-fix\",\r\n"
    "      \"threadId\": \"codex:example\",\r\n"
    "      \"status\": \"working\",\r\n"
    "      \"cwd\": \"/work/project\",\r\n"
    "      \"work\": \"Fixing rounding errors in invoice totals\",\r\n"
    "      \"lastActiveAt\": 1792695600000,\r\n"
    "      \"probability\": 0.94\r\n"
    "    }\r\n"
    "  ]\r\n"
    "}\r\n"
    "```\r\n"
    "\r\n"
    "Results are ordered by their probability of matching the instruction, highest first.\r\n"
    "`cutoff` keeps results at or above its probability, from 0 to 1 (default 0.5): lower it\r\n"
    "for broader matches, raise it for stricter ones. Scores are estimates, and a higher cutoff\r\n"
    "can miss relevant sessions. Say explicitly whether you mean current or completed work.\r\n"
    "When nothing matches, the answer is an object whose `results` is an empty array. Use a\r\n"
    "returned `name` with `ask_agent` or `ping_agent`.\r\n";
// clang-format on

std::vector<std::filesystem::path> write_skills(const std::filesystem::path& base) {
    std::vector<std::filesystem::path> written;
    // The table's order decides the order of writing and of the answer: for the base /work the
    // paths are /work/.agents/skills/zantrove/SKILL.md and then
    // /work/.claude/skills/zantrove/SKILL.md.
    for (const AgentSpec& agent : kAgentSpecs) {
        // The skill folder must stay relative, since joining an absolute path with this operator
        // would discard the base.
        std::filesystem::path path = base / agent.skill_dir / "SKILL.md";
        // No earlier content is read or compared, unlike in the configuration edits, because
        // nothing in this file is merged: local changes to it are overwritten. If the second write
        // throws, the first file stays on disk but the list of written paths is lost to the
        // caller.
        write_atomically(path, kSkillDocument);
        // Added after the write, so that the list names finished files only; the path can be moved
        // because nothing uses it afterwards.
        written.push_back(std::move(path));
    }
    return written;
}

}  // namespace zantrove::setup
