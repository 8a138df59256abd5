/*
 * Checks the session record from its TOML text up to the operations that edit it on disk. The
 * plain tests compare records, ids and names in memory; those on the SessionTest fixture work on a
 * session.toml below a temporary home. There a test puts text in place directly or through an
 * operation, runs loads or update_session_file with a change function, and compares the record
 * read back, the bytes of the file or the failure message. Tables of cases cover the rules of
 * rendering, parsing and editing, and one test runs writers in parallel against the same file.
 */
#include <functional>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "apps/service/src/auth/session_file.hpp"
#include "apps/service/src/auth/session_update.hpp"
#include "apps/service/src/auth/session_workspace.hpp"
#include "packages/base/src/error.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

namespace fs = std::filesystem;
using testing::failure_of;

// The two differ in id and email, so a sign-in by one over the other counts as another user. Grace
// has no name, which covers a [user] table without a name line.
const Profile kAda{"user_1", "ada@example.com", "Ada Lovelace"};
const Profile kGrace{"user_2", "grace@example.com", std::nullopt};

EnvLookup with_workspace(const std::string& value) {
    return testing::environment_of({{"ZANTROVE_WORKSPACE", value}});
}

// A home folder of its own, handed to the operations that prepare the state folder themselves.
class SessionTest : public ::testing::Test {
protected:
    // Has to be the folder that paths_ leads to: tests save through paths_ and then look at the
    // file through this path.
    fs::path state() const { return home_ / ".local/state/zantrove"; }
    fs::path session_toml() const { return state() / "session.toml"; }
    // Writes past update_session_file, so a test can put broken text in place. The folder is made
    // first because nothing else may have created it yet.
    void write_session(const std::string& text) {
        fs::create_directories(state());
        testing::write_file(session_toml(), text);
    }

    // Declared before paths_, which is built from it: members are initialized in the order of
    // declaration.
    testing::TempDir home_;
    Paths paths_ = Paths::for_home(home_.path());
};

TEST(SessionToml, WrittenByteForByte) {
    struct Case {
        const char* name;
        SessionFile record;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{
             {"empty", {}, ""},
             {"workspace only", {std::nullopt, "ws_1", std::nullopt}, "workspaceId = \"ws_1\"\n"},
             {"user only",
              {kAda, std::nullopt, std::nullopt},
              "[user]\nid = \"user_1\"\nemail = \"ada@example.com\"\nname = \"Ada Lovelace\"\n"},
             {"everything",
              {kGrace, "ws_1", "invalid_grant (400 Bad Request)"},
              "workspaceId = \"ws_1\"\nsignInError = \"invalid_grant (400 Bad Request)\"\n\n"
              "[user]\nid = \"user_2\"\nemail = \"grace@example.com\"\n"},
             {"escapes",
              {std::nullopt, std::nullopt, "say \"hi\"\\\n\t\x01\x7f\xc3\xa9"},
              "signInError = \"say \\\"hi\\\"\\\\\\n\\t\\u0001\\u007F\xc3\xa9\"\n"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render_session_toml(c.record), c.text);
        EXPECT_EQ(parse_session_toml(c.text), c.record);
    }
}

TEST(SessionToml, ReadsEveryTableAndStringForm) {
    SessionFile expected{Profile{"u", "e", std::nullopt}, "ws", std::nullopt};
    for (const char* text : {
             "workspaceId = 'ws'\nuser = { id = \"u\", email = 'e' }\n",
             "workspaceId = \"\"\"ws\"\"\"\nuser.id = \"u\"\nuser.email = \"e\"\n",
             "# comment\nworkspaceId = '''ws'''\n[user]\nemail = \"e\"\nid = \"\\u0075\"\nunknown = 1\n[other]\nx = 2\n"
             "\n[user.nested]\ny = 1\n",
         }) {
        EXPECT_EQ(parse_session_toml(text), expected) << text;
    }
}

TEST_F(SessionTest, MissingOrEmptyFileIsTheEmptyRecord) {
    EXPECT_EQ(load_session_file(state()), SessionFile{});
    EXPECT_EQ(load_saved_profile(paths_), std::nullopt);
    EXPECT_EQ(load_saved_workspace_id(paths_), std::nullopt);
    write_session("");
    EXPECT_EQ(load_session_file(state()), SessionFile{});
}

// Each step removes the entry of the step before, as all of them use the same path. The byte 0xff
// cannot occur in UTF-8, so the first file fails before its TOML matters.
TEST_F(SessionTest, UnreadableFilesFailToRead) {
    std::string prefix = "Failed to read zantrove session file " + session_toml().string() + ".: ";
    write_session("workspaceId = \"ws\xff\"\n");
    EXPECT_EQ(failure_of([&] { load_session_file(state()); }), prefix + "stream did not contain valid UTF-8");
    fs::remove(session_toml());
    fs::create_directory(session_toml());
    EXPECT_EQ(failure_of([&] { load_session_file(state()); }), prefix + "Is a directory (os error 21)");
    // Records are regular files of bounded size: a FIFO or a device neither blocks the read nor grows it.
    fs::remove(session_toml());
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a plain open
    // would hang the test. The assertion stops the test if there is no FIFO, because a missing
    // file reads as the empty record.
    ASSERT_EQ(::mkfifo(session_toml().c_str(), 0600), 0);
    EXPECT_EQ(failure_of([&] { load_session_file(state()); }), prefix + "not a regular file");
    fs::remove(session_toml());
    // The link is followed to its target, a device whose data never ends.
    fs::create_symlink("/dev/zero", session_toml());
    EXPECT_EQ(failure_of([&] { load_session_file(state()); }), prefix + "not a regular file");
}

// Even clearing the record fails here, so a damaged file is not silently replaced by a fresh one.
TEST_F(SessionTest, ABrokenRecordMakesEveryReadAndChangeFailAndStaysAsItWas) {
    std::vector<std::function<void(SessionFile&)>> changes = {
        [](SessionFile& r) { save_signed_in_profile(r, kAda); },
        [](SessionFile& r) { save_refreshed_profile(r, std::nullopt); },
        [](SessionFile& r) { save_sign_in_error(r, "x"); },
        [](SessionFile& r) { clear_session_file(r); },
        [](SessionFile& r) { set_session_workspace(r, "ws"); },
        [](SessionFile& r) { clear_workspace_if_equal(r, "ws"); },
    };
    std::string prefix = "Failed to parse zantrove session file " + session_toml().string() + ".: ";
    struct Case {
        std::string text;
        std::string cause;
    };
    // The columns count from 1 and point at the offending value: in "workspaceId = 1" fourteen
    // characters come before it, which gives column 15. A missing field has no value to point at,
    // so the position is that of the table header. The empty cause in the last case leaves the
    // parser's own wording open, and just the prefix is checked.
    for (const Case& c : std::vector<Case>{
             {"[user]\nid = \"u\"\n", "missing field `email` in struct Profile at line 1 column 1"},
             {"workspaceId = 1\n",
              "invalid type: integer, expected a string for key `workspaceId` at line 1 column 15"},
             {"user = \"u\"\n", "invalid type: string, expected struct Profile for key `user` at line 1 column 8"},
             {"[user]\nid = \"u\"\nemail = \"e\"\nname = true\n",
              "invalid type: boolean, expected a string for key `name` at line 4 column 8"},
             {"signInError = [\"a\"]\n",
              "invalid type: array, expected a string for key `signInError` at line 1 column 15"},
             {"workspaceId = \n", ""},
         }) {
        SCOPED_TRACE(c.text);
        write_session(c.text);
        std::string read_failure = failure_of([&] { load_session_file(state()); });
        EXPECT_TRUE(read_failure.starts_with(prefix)) << read_failure;
        if (!c.cause.empty()) {
            EXPECT_EQ(read_failure, prefix + c.cause);
        }
        // An update has to report the same failure as a plain load, not one of its own.
        for (const auto& change : changes) {
            EXPECT_EQ(failure_of([&] { update_session_file(state(), change); }), read_failure);
        }
        EXPECT_EQ(failure_of([&] { load_saved_profile(paths_); }), read_failure);
        EXPECT_EQ(failure_of([&] { save_selected_workspace(paths_, "ws"); }), read_failure);
        EXPECT_EQ(testing::read_file(session_toml()), c.text);
    }
}

TEST_F(SessionTest, UnknownKeysAreReadAndLostOnTheNextWrite) {
    write_session("theme = \"dark\"\nworkspaceId = \"ws\"\n[user]\nid = \"u\"\nemail = \"e\"\navatar = \"x\"\n");
    // A change that does nothing still rewrites the file, from the fields of the record alone, so
    // theme and avatar are gone.
    update_session_file(state(), [](SessionFile&) {});
    EXPECT_EQ(testing::read_file(session_toml()), "workspaceId = \"ws\"\n\n[user]\nid = \"u\"\nemail = \"e\"\n");
}

// Sign-in and refresh differ in how they treat the workspace: signing in as Grace over Ada drops
// it, while a refresh that brings Grace's profile keeps it. Both clear the recorded sign-in error.
TEST_F(SessionTest, ChangesEditTheRecord) {
    struct Case {
        const char* name;
        SessionFile before;
        std::function<void(SessionFile&)> change;
        SessionFile after;
    };
    for (const Case& c : std::vector<Case>{
             {"sign-in of the recorded user keeps the workspace",
              {kAda, "ws", "err"},
              [](SessionFile& r) { save_signed_in_profile(r, kAda); },
              {kAda, "ws", std::nullopt}},
             {"sign-in of another user drops the workspace",
              {kAda, "ws", "err"},
              [](SessionFile& r) { save_signed_in_profile(r, kGrace); },
              {kGrace, std::nullopt, std::nullopt}},
             {"sign-in with no recorded user keeps the workspace",
              {std::nullopt, "ws", "err"},
              [](SessionFile& r) { save_signed_in_profile(r, kGrace); },
              {kGrace, "ws", std::nullopt}},
             {"refresh without a profile keeps the user",
              {kAda, "ws", "err"},
              [](SessionFile& r) { save_refreshed_profile(r, std::nullopt); },
              {kAda, "ws", std::nullopt}},
             {"refresh with a profile replaces the user",
              {kAda, "ws", "err"},
              [](SessionFile& r) { save_refreshed_profile(r, kGrace); },
              {kGrace, "ws", std::nullopt}},
             {"sign-in error",
              {kAda, "ws", std::nullopt},
              [](SessionFile& r) { save_sign_in_error(r, "invalid_grant (400 Bad Request)"); },
              {kAda, "ws", "invalid_grant (400 Bad Request)"}},
             {"sign-out clears everything", {kAda, "ws", "err"}, [](SessionFile& r) { clear_session_file(r); }, {}},
             {"no workspace removes it",
              {kAda, "ws", std::nullopt},
              [](SessionFile& r) { set_session_workspace(r, std::nullopt); },
              {kAda, std::nullopt, std::nullopt}},
         }) {
        SCOPED_TRACE(c.name);
        write_session(render_session_toml(c.before));
        update_session_file(state(), c.change);
        EXPECT_EQ(load_session_file(state()), c.after);
        // Also the empty record is a file (of zero bytes), not a missing one.
        ASSERT_TRUE(fs::exists(session_toml()));
        EXPECT_EQ(testing::read_file(session_toml()), render_session_toml(c.after));
    }
}

TEST_F(SessionTest, ClearSelectedWorkspaceIfEqual) {
    // Nothing is stored yet, so nothing is cleared, but the update still writes the empty record.
    EXPECT_FALSE(clear_selected_workspace_if(paths_, "ws"));
    EXPECT_EQ(testing::read_file(session_toml()), "");  // created by the update
    save_selected_workspace(paths_, " ws ");
    EXPECT_FALSE(clear_selected_workspace_if(paths_, "ws"));  // exact comparison, no trimming
    EXPECT_EQ(load_saved_workspace_id(paths_), " ws ");
    EXPECT_TRUE(clear_selected_workspace_if(paths_, " ws "));
    EXPECT_EQ(load_saved_workspace_id(paths_), std::nullopt);
}

TEST_F(SessionTest, SelectingAWorkspaceIsLogged) {
    testing::LogCapture logs;
    save_selected_workspace(paths_, "ws_1");
    save_selected_workspace(paths_, std::nullopt);
    auto events = logs.events_with_message("Selected a workspace.");
    // An assertion that ends the test, since the lines below index both events.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].target, "zantrove::auth::session");
    EXPECT_EQ(events[0].level, log::Level::Info);
    EXPECT_EQ(events[0].text("workspace_id"), "ws_1");
    // Selecting no workspace leaves the field out instead of logging an empty id.
    EXPECT_EQ(events[1].field_names(), std::vector<std::string>{});
    EXPECT_EQ(load_saved_workspace_id(paths_), std::nullopt);
}

TEST_F(SessionTest, EffectiveWorkspacePrefersTheEnvironment) {
    const EnvLookup unset = testing::environment_of({});
    EXPECT_EQ(effective_workspace_id(paths_, unset), std::nullopt);
    // The last three bytes are U+3000, the ideographic space, so trimming covers Unicode white
    // space and not just ASCII.
    EXPECT_EQ(effective_workspace_id(paths_, with_workspace(" \tws_env\xe3\x80\x80")), "ws_env");
    save_selected_workspace(paths_, "  ws_saved  ");
    EXPECT_EQ(effective_workspace_id(paths_, unset), "ws_saved");
    EXPECT_EQ(effective_workspace_id(paths_, with_workspace("   ")), "ws_saved");
    EXPECT_EQ(effective_workspace_id(paths_, with_workspace("ws\xff")), "ws_saved");  // not text: unset
    save_selected_workspace(paths_, "   ");
    EXPECT_EQ(effective_workspace_id(paths_, unset), std::nullopt);

    // The saved record is read even when the environment supplies the id, so a broken file is
    // reported and not hidden by the variable.
    write_session("workspaceId = ");
    EXPECT_TRUE(failure_of([&] {
                    effective_workspace_id(paths_, with_workspace("ws_env"));
                }).starts_with("Failed to parse zantrove session file "));
}

TEST_F(SessionTest, ConcurrentWritersNeverLoseAChange) {
    // The threads dereference and parse the stored id, so a number has to be there before they
    // start.
    save_selected_workspace(paths_, "0");
    constexpr int kThreads = 4;
    constexpr int kRounds = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // Load, increment and write must happen under one lock. If two threads both read
                // 7, both would write 8 and the total would end below 4 * 15 = 60.
                update_session_file(state(), [](SessionFile& record) {
                    record.workspace_id = std::to_string(std::stoi(*record.workspace_id) + 1);
                });
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(load_saved_workspace_id(paths_), std::to_string(kThreads * kRounds));
    EXPECT_TRUE(fs::exists(state() / "session.lock"));
}

// Two failures at different stages: a value that cannot be serialized leaves the old bytes, and a
// missing folder stops the update at opening the lock.
TEST_F(SessionTest, AFailedWriteLeavesTheFileAsItWas) {
    save_selected_workspace(paths_, "ws");
    std::string before = testing::read_file(session_toml());
    EXPECT_EQ(failure_of([&] {
                  update_session_file(state(), [](SessionFile& r) { r.sign_in_error = std::string("bad\xff"); });
              }),
              "Failed to serialize zantrove session metadata.: a value is not valid UTF-8");
    EXPECT_EQ(testing::read_file(session_toml()), before);

    // update_session_file does not create the state folder itself, unlike the operations that take
    // paths_.
    fs::remove_all(state());
    EXPECT_EQ(failure_of([&] { update_session_file(state(), [](SessionFile&) {}); }),
              "Failed to open zantrove lock " + (state() / "session.lock").string() +
                  ".: No such file or directory (os error 2)");
}

TEST(WorkspaceId, ValidationTrimsAndRefusesWhiteSpace) {
    EXPECT_EQ(validate_workspace_id("  ws_1\xe3\x80\x80"), "ws_1");
    struct Case {
        const char* input;
        const char* message;
    };
    // The messages quote the trimmed id, with line breaks, quotes and U+3000 escaped. The literal
    // with the inner U+3000 is split because a hex escape would take the following 1 as another
    // digit.
    for (const Case& c :
         {Case{"", R"(Workspace id "" is not valid.)"}, Case{" \t ", R"(Workspace id "" is not valid.)"},
          Case{" ws 1 ", R"(Workspace id "ws 1" is not valid.)"},
          Case{"ws\xe3\x80\x80"
               "1",
               R"(Workspace id "ws\u{3000}1" is not valid.)"},
          Case{"ws\n\"1", R"(Workspace id "ws\n\"1" is not valid.)"}}) {
        EXPECT_EQ(failure_of([&] { validate_workspace_id(c.input); }), c.message) << c.input;
    }
}

TEST(ProfileFromWorkosUser, NameFromTrimmedParts) {
    struct Case {
        std::optional<std::string> first;
        std::optional<std::string> last;
        std::optional<std::string> name;
    };
    // Parts that are absent or blank after trimming are dropped before joining, so no stray space
    // remains, and two blank parts give no name instead of an empty one.
    for (const Case& c :
         {Case{"  Ada ", std::nullopt, "Ada"}, Case{"", "  ", std::nullopt}, Case{"Ada", "Lovelace", "Ada Lovelace"},
          Case{std::nullopt, " Lovelace", "Lovelace"}, Case{std::nullopt, std::nullopt, std::nullopt}}) {
        Profile profile = profile_from_workos_user({"user_1", "ada@example.com", c.first, c.last});
        EXPECT_EQ(profile.id, "user_1");
        EXPECT_EQ(profile.email, "ada@example.com");
        EXPECT_EQ(profile.name, c.name);
    }
}

}  // namespace
}  // namespace zantrove
