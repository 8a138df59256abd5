/*
 * Tests setting and removing one server entry in TOML text, first on written examples and then on
 * random documents. The examples pin exact output, including where a new entry goes and which
 * comments and blank lines stay. The random test only asks check_toml_edits for violations, so it
 * covers far more layouts but does not fix where a new entry goes. Both examples' helpers parse
 * the same text they edit, since the editor takes the text and its tree together.
 */
#include "apps/service/src/setup/toml_editor.hpp"

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/setup/toml_edit_check.hpp"

namespace zantrove::setup {
namespace {

// Values are TOML source text, so strings carry their own quotes. kEntryLines and kInlineEntry
// spell out the same entry and have to change with it.
const TomlEntry kEntry{
    {"command", "\"/opt/zantrove\""}, {"args", "[\"mcp\"]"}, {"enabled", "true"}, {"required", "false"}};

// The entry as the body of a table, with LF ends; the CRLF example writes its lines out
// separately.
constexpr const char* kEntryLines = "command = \"/opt/zantrove\"\nargs = [\"mcp\"]\nenabled = true\nrequired = false\n";
constexpr const char* kInlineEntry =
    "{ command = \"/opt/zantrove\", args = [\"mcp\"], enabled = true, required = false }";

std::string set(const std::string& text) {
    return set_toml_entry(text, toml::parse(text), "mcp_servers", "zantrove", kEntry);
}

std::optional<std::string> remove(const std::string& text) {
    return remove_toml_entry(text, toml::parse(text), "mcp_servers", "zantrove");
}

struct Case {
    const char* name;
    std::string text;
    std::string after_set;
    // No value means that remove has to report no entry, which differs from an empty document as
    // the result.
    std::optional<std::string> after_remove;
};

TEST(TomlEditor, EditsOnlyTheEntry) {
    const std::string codex_file =
        "# Codex settings\n"
        "model = \"o3\"  # the default\n"
        "\n"
        "[mcp_servers.docs]\n"
        "command = 'docs-server'\n"
        "args = [\n"
        "  \"--port\", # fixed\n"
        "  \"7000\",\n"
        "]\n"
        "\n"
        "[mcp_servers.zantrove]\n"
        "command = \"/old/zantrove\"\n"
        "startup_timeout_sec = 30\n"
        "\n"
        "[mcp_servers.zantrove.env]\n"
        "TOKEN_FILE = \"\"\"\n/tmp/x\"\"\"\n"
        "\n"
        "# profiles follow\n"
        "[profiles.fast]\n"
        "model = 'o4-mini'\n";
    // The three blank lines are those that stood before the entry, between it and its env table,
    // and after env. Removal takes statements, not the blank lines around them.
    const std::string codex_without_entry =
        "# Codex settings\n"
        "model = \"o3\"  # the default\n"
        "\n"
        "[mcp_servers.docs]\n"
        "command = 'docs-server'\n"
        "args = [\n"
        "  \"--port\", # fixed\n"
        "  \"7000\",\n"
        "]\n"
        "\n"
        "\n"
        "\n"
        "# profiles follow\n"
        "[profiles.fast]\n"
        "model = 'o4-mini'\n";
    // A new entry goes right after the last statement of the servers' tables.
    std::string codex_with_entry = codex_without_entry;
    // The first match is the end of the args array, and + 3 steps over the line end, the bracket
    // and the next line end. The new table thus lands before the blank lines that precede the
    // profiles comment.
    codex_with_entry.insert(codex_with_entry.find("\n]\n") + 3,
                            std::string("\n[mcp_servers.zantrove]\n") + kEntryLines);

    // An entry that exists is rewritten where it first stands, in the form it has there: a table
    // keeps its header and the comment on it, while dotted keys collapse into one inline table and
    // lose theirs. Its sub-tables and extra keys, such as startup_timeout_sec, go. A new entry
    // follows the style of the servers already present, so root dotted keys get more dotted keys,
    // not a header.
    for (const Case& c : std::vector<Case>{
             {"blank document", "", std::string("[mcp_servers]\n\n[mcp_servers.zantrove]\n") + kEntryLines,
              std::nullopt},
             {"no servers yet, last line open", "model = 'o3'",
              std::string("model = 'o3'\n\n[mcp_servers]\n\n[mcp_servers.zantrove]\n") + kEntryLines, std::nullopt},
             {"comments, other servers and the entry's own sub-table", codex_file,
              "# Codex settings\n"
              "model = \"o3\"  # the default\n"
              "\n"
              "[mcp_servers.docs]\n"
              "command = 'docs-server'\n"
              "args = [\n"
              "  \"--port\", # fixed\n"
              "  \"7000\",\n"
              "]\n"
              "\n"
              "[mcp_servers.zantrove]\n" +
                  std::string(kEntryLines) +
                  "\n"
                  "\n"
                  "# profiles follow\n"
                  "[profiles.fast]\n"
                  "model = 'o4-mini'\n",
              codex_without_entry},
             {"a new entry follows the other servers", codex_without_entry, codex_with_entry, std::nullopt},
             {"CRLF line ends",
              "[mcp_servers.docs]\r\ncommand = \"d\"\r\n\r\n[mcp_servers.zantrove]\r\ncommand = \"z\"\r\n",
              "[mcp_servers.docs]\r\ncommand = \"d\"\r\n\r\n[mcp_servers.zantrove]\r\n"
              "command = \"/opt/zantrove\"\r\nargs = [\"mcp\"]\r\nenabled = true\r\nrequired = false\r\n",
              "[mcp_servers.docs]\r\ncommand = \"d\"\r\n\r\n"},
             {"inline mcp_servers", "mcp_servers = { docs = { command = \"d\" } } # servers\n",
              "mcp_servers = { docs = { command = \"d\" }, zantrove = " + std::string(kInlineEntry) + " } # servers\n",
              std::nullopt},
             {"the entry inside inline mcp_servers, as dotted keys",
              "mcp_servers = { zantrove.command = \"z\", docs = {}, zantrove.env = { A = \"1\" } }\nx = 1\n",
              "mcp_servers = { zantrove = " + std::string(kInlineEntry) + ", docs = {} }\nx = 1\n",
              "mcp_servers = { docs = {} }\nx = 1\n"},
             {"the only server in an inline mcp_servers", "a = 1\nmcp_servers = { zantrove = { command = 'z' } }\n",
              "a = 1\nmcp_servers = { zantrove = " + std::string(kInlineEntry) + " }\n", "a = 1\n"},
             {"implicit through dotted keys under [mcp_servers]",
              "[mcp_servers]\ndocs.command = \"d\"\n  zantrove.command = \"z\" # ours\nzantrove.env.A = \"1\"\n"
              "[mcp_servers.zantrove.tools]\nx = 1\n",
              "[mcp_servers]\ndocs.command = \"d\"\n  zantrove = " + std::string(kInlineEntry) + "\n",
              "[mcp_servers]\ndocs.command = \"d\"\n"},
             {"dotted keys at the root", "mcp_servers.zantrove.command = \"z\"\nmcp_servers.docs.command = \"d\"\n",
              "mcp_servers.zantrove = " + std::string(kInlineEntry) + "\nmcp_servers.docs.command = \"d\"\n",
              "mcp_servers.docs.command = \"d\"\n"},
             {"servers made of dotted keys at the root only", "mcp_servers.docs.command = \"d\"\n[other]\n",
              "mcp_servers.docs.command = \"d\"\nmcp_servers.zantrove.command = \"/opt/zantrove\"\n"
              "mcp_servers.zantrove.args = [\"mcp\"]\nmcp_servers.zantrove.enabled = true\n"
              "mcp_servers.zantrove.required = false\n[other]\n",
              std::nullopt},
             {"arrays of tables of its own",
              "[[mcp_servers.zantrove.tools]]\nname = \"a\"\n# between\n[[mcp_servers.zantrove.tools]]\nname = \"b\"\n",
              std::string("[mcp_servers.zantrove]\n") + kEntryLines + "# between\n", "# between\n"},
             {"an emptied [mcp_servers] goes too",
              "[mcp_servers]\n# none yet\n\n[ mcp_servers . \"zantrove\" ] # ours\ncommand = 1\n",
              "[mcp_servers]\n# none yet\n\n[ mcp_servers . \"zantrove\" ] # ours\n" + std::string(kEntryLines),
              "# none yet\n\n"},
         }) {
        SCOPED_TRACE(c.name);
        // EXPECT lets the remaining examples run after a mismatch, and the trace above names the
        // one that failed.
        EXPECT_EQ(set(c.text), c.after_set);
        EXPECT_EQ(remove(c.text), c.after_remove);
    }
}

TEST(TomlEditor, RandomDocumentsKeepEveryByteOutsideTheEntry) {
    constexpr int kDocuments = 3000;
    int edited = 0;
    for (int seed = 0; seed < kDocuments; ++seed) {
        // The standard fixes the output of mt19937, so a seed gives the same bytes everywhere.
        std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
        // Lengths run from 0 to 399, so some documents exhaust their choices early. With no bytes
        // at all, the document is just a byte order mark.
        std::vector<std::uint8_t> bytes(random() % 400);
        for (std::uint8_t& byte : bytes)
            byte = static_cast<std::uint8_t>(random());
        testing::Choices choices(bytes);
        testing::GeneratedDocument document = testing::generate_codex_document(choices);
        bool skipped = false;
        // Even seeds use a command with backslashes and both kinds of quote, which has to be
        // escaped to read back unchanged.
        std::optional<std::string> failure = testing::check_toml_edits(
            document, seed % 2 ? "/opt/zantrove" : "C:\\Users\\o'neil \"x\"\\zantrove.exe", skipped);
        // A skipped document also answers no failure, hence the separate count. The seed in the
        // message is enough to rebuild the document.
        ASSERT_EQ(failure, std::nullopt) << "seed " << seed;
        if (!skipped) ++edited;
    }
    // The generator makes valid documents nearly always; many skips would mean it no longer tests much.
    EXPECT_GT(edited, kDocuments * 9 / 10);
}

}  // namespace
}  // namespace zantrove::setup
