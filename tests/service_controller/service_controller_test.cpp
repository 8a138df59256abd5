/*
 * Drives the desktop ServiceController and the start-up CLI refresh against a daemon double that
 * runs as a real process, and checks the status shown, the processes left alive and the events
 * logged. The fixture builds controllers from a shared credential store, an environment map and
 * the double's path, which a test sets up before it builds one. ensure() turns a failure into the
 * error status, while restart() and stop() also throw it, so the tests read the first with
 * status_of and the others with failure_of. The refresh tests reuse the fixture signed out, so
 * that a reconcile ends in a fixed message.
 */
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "apps/service/src/installation/installation_record.hpp"
#include "desktop/src/service.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/task.hpp"
#include "tests/daemon_process/daemon_fixture.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove::desktop {

// gtest finds this through argument-dependent lookup, which does not look into the unnamed
// namespace, so it has to stay outside it. A failed comparison then shows the kind, followed by
// the text in brackets if there is one.
void PrintTo(const ControllerStatus& status, std::ostream* out) {
    // Indexed by the numeric value of the kind, so the order must match the enum and a new kind
    // needs an entry here.
    const char* kinds[] = {"Message", "Starting", "Running", "Error"};
    *out << kinds[static_cast<int>(status.kind)];
    if (!status.text.empty()) *out << "(" << status.text << ")";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using zantrove::testing::LogCapture;
using zantrove::testing::process_alive;
using zantrove::testing::read_file;
using zantrove::testing::run_task;

// The refresh token store of a test: a token or none, or a failure on every read.
class MemoryCredentialStore : public CredentialStore {
public:
    std::optional<std::string> get() override {
        // The test thread changes the store while a controller's coroutine may read it on a worker
        // thread, so each access takes the lock.
        std::lock_guard lock(mutex_);
        // A set failure wins over a stored token and stays in force for later reads, as nothing
        // here clears it.
        if (failure_) throw Error(*failure_);
        return token_;
    }
    void set(std::string_view refresh_token) override {
        std::lock_guard lock(mutex_);
        token_ = std::string(refresh_token);
    }
    void remove() override {
        std::lock_guard lock(mutex_);
        token_.reset();
    }
    void fail_with(std::string message) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(message);
    }

private:
    std::mutex mutex_;
    std::optional<std::string> token_;
    std::optional<std::string> failure_;
};

// Tests start signed in and with a workspace, the state in which ensure() goes on to start a
// daemon. A test of another state takes one of the two away.
class ServiceControllerTest : public zantrove::testing::DaemonFixture {
protected:
    ServiceControllerTest() { credentials_->set("refresh-token"); }

    // Each call builds a separate controller over the same paths and credential store. To get two
    // handles on one controller, copy the returned object instead.
    ServiceController controller(DaemonTimings timings = fast_timings()) {
        ServiceControllerConfig config;
        config.paths = paths();
        config.environment = zantrove::testing::environment_of(environment_);
        config.daemon_environment = setup().environment;
        // The store is shared, not copied, so a test can still reach it through credentials_ after
        // the controller is built.
        config.credentials = credentials_;
        config.shipped_cli_path = double_path();
        config.timings = timings;
        return ServiceController(std::move(config));
    }

    ControllerStatus status_of(const ServiceController& service) { return run_task(runtime_, service.status()); }

    // Gives the whole failure chain as text, or an empty string on success, so comparing with ""
    // asserts that the operation worked. The chain joins messages with ": ", which is why an outer
    // message that ends in a full stop shows up as ".:" in the expected texts.
    std::string failure_of(asio::awaitable<void> op) {
        try {
            run_task(runtime_, std::move(op));
        } catch (...) {
            return render_chain(std::current_exception());
        }
        return {};
    }

    // A copy of the double installed as the user's tool, recorded in the installation record.
    fs::path install_recorded_tool() {
        const fs::path tool = home_ / ".local/bin/zantrove";
        fs::create_directories(tool.parent_path());
        // copy_file without options fails if the target exists, so a test can call this once for
        // its home.
        fs::copy_file(double_path(), tool);
        save_installation(home_, Installation{tool, {}, false});
        return tool;
    }

    std::shared_ptr<MemoryCredentialStore> credentials_ = std::make_shared<MemoryCredentialStore>();
    // The controller's environment: the workspace in force.
    std::map<std::string, std::string> environment_{{"ZANTROVE_WORKSPACE", "ws_1"}};
};

TEST_F(ServiceControllerTest, AFreshControllerHasNotStartedTheDaemon) {
    EXPECT_EQ(status_of(controller()), ControllerStatus::message("The daemon has not started yet."));
}

TEST_F(ServiceControllerTest, WithoutSignInOrWorkspaceTheDaemonIsLeftAlone) {
    struct Case {
        std::string name;
        bool signed_in;
        bool workspace;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"signed out", false, true, "Sign in to start syncing."},
        {"no workspace", true, false, "Create a workspace or accept an invitation, then refresh workspaces."},
    };
    for (const Case& c : cases) {
        if (c.signed_in)
            credentials_->set("refresh-token");
        else
            credentials_->remove();
        // The map still holds the workspace of the fixture or of the previous case. It is emptied
        // first, as the no workspace case must see none.
        environment_.clear();
        if (c.workspace) environment_.emplace("ZANTROVE_WORKSPACE", "ws_1");

        // Nothing is started where no daemon runs...
        ServiceController service = controller();
        run_task(runtime_, service.ensure());
        EXPECT_EQ(status_of(service), ControllerStatus::message(c.message)) << c.name;
        EXPECT_FALSE(started_daemon_pid()) << c.name;

        // ...and a running daemon stays running.
        Child daemon = run_daemon({});
        // The same controller reconciles again, now with a daemon up. The message must not change,
        // and the missing sign-in or workspace must not be taken as a reason to stop the daemon.
        run_task(runtime_, service.ensure());
        EXPECT_EQ(status_of(service), ControllerStatus::message(c.message)) << c.name;
        EXPECT_TRUE(process_alive(daemon.id())) << c.name;
        EXPECT_FALSE(daemon.try_wait()) << c.name;
    }
}

TEST_F(ServiceControllerTest, RestartWhenSignedOutLeavesTheDaemonStopped) {
    credentials_->remove();
    Child daemon = run_daemon({});
    ServiceController service = controller();
    // restart() stops the daemon first and reconciles after that. The reconcile finds no token and
    // ends in the sign-in message, so the stopped daemon gets no successor.
    EXPECT_EQ(failure_of(service.restart()), "");
    // A successful exit status shows that the daemon ended by itself on the shutdown request and
    // was not killed.
    EXPECT_TRUE(daemon.wait().success());
    EXPECT_EQ(status_of(service), ControllerStatus::message("Sign in to start syncing."));
    EXPECT_FALSE(started_daemon_pid());
}

TEST_F(ServiceControllerTest, EnsureStartsTheRecordedToolElseTheShippedOne) {
    // The shipped case has to come first: once the tool is installed and recorded, the record
    // stays in the home for the rest of the test.
    for (const bool recorded : {false, true}) {
        const fs::path expected = recorded ? install_recorded_tool() : double_path();
        LogCapture capture;
        ServiceController service = controller();
        run_task(runtime_, service.ensure());
        EXPECT_EQ(status_of(service), ControllerStatus::running());
        const auto started = capture.events_with_message("Started the zantrove daemon.");
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].text("executable"), expected.string());
        // Stops the daemon of this round so that the next one has to start its own and logs
        // exactly one start event.
        run_task(runtime_, stop_daemon(setup(), fast_timings()));
    }
}

TEST_F(ServiceControllerTest, StatusShowsStartingWhileTheDaemonStarts) {
    // Holds the start open for 300 ms, which gives the polling loop below a window in which to see
    // the Starting status.
    use_script({{"startDelayMs", 300}});
    ServiceController service = controller();
    // Copies share their state, so the copy can watch the progress of an ensure() that runs on the
    // original.
    ServiceController copy = service;
    auto task = spawn_detached(runtime_.executor(), service.ensure());
    bool saw_starting = false;
    // Up to 300 rounds with a 5 ms sleep each poll for at least 1.5 seconds, five times the
    // scripted delay, and the loop ends as soon as Starting is seen.
    for (int i = 0; i < 300 && !saw_starting; ++i) {
        saw_starting = status_of(copy) == ControllerStatus::starting();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(saw_starting);
    // ensure() has to finish before the last check, and before the controller it runs on goes out
    // of scope.
    run_task(runtime_, task.result());
    EXPECT_EQ(status_of(copy), ControllerStatus::running());
}

TEST_F(ServiceControllerTest, ADaemonOfTheSameVersionFromAnotherExecutableIsReplaced) {
    // The double reports a different executable path but keeps its version, so the path alone must
    // be enough to have it replaced.
    Child other = run_daemon({{"executable", "/opt/elsewhere/zantrove"}});
    ServiceController service = controller();
    run_task(runtime_, service.ensure());
    EXPECT_EQ(status_of(service), ControllerStatus::running());
    // The old daemon has to end with success, so the replacement shuts it down properly before the
    // new one takes over.
    EXPECT_TRUE(other.wait().success());
    EXPECT_TRUE(started_daemon_pid());
}

TEST_F(ServiceControllerTest, ACurrentDaemonIsLeftRunning) {
    Child current = run_daemon({});
    LogCapture capture;
    ServiceController service = controller();
    run_task(runtime_, service.ensure());
    EXPECT_EQ(status_of(service), ControllerStatus::running());
    EXPECT_FALSE(current.try_wait());
    // The Running status alone would also fit a daemon that was replaced. The missing start event
    // and the child that has not exited rule that out.
    EXPECT_TRUE(capture.events_with_message("Started the zantrove daemon.").empty());
}

TEST_F(ServiceControllerTest, StopSetsTheCallersMessageOnlyOnSuccess) {
    ServiceController service = controller();
    {
        // The scripted reply to shutdown is the error "busy", which comes back as the last link of
        // the failure chain below.
        Child refusing = run_daemon({{"replies", {{"shutdown", {{"error", "busy"}}}}}});
        EXPECT_EQ(failure_of(service.stop("zantrove is being uninstalled.")),
                  "The running zantrove daemon did not accept shutdown.: zantrove daemon request failed: busy");
        // The caller's message is set after a successful stop, so the refused one leaves the
        // initial status in place.
        EXPECT_EQ(status_of(service), ControllerStatus::message("The daemon has not started yet."));
        // A restart whose stop fails does not reconcile either.
        EXPECT_NE(failure_of(service.restart()), "");
        EXPECT_EQ(status_of(service), ControllerStatus::message("The daemon has not started yet."));
    }
    Child daemon = run_daemon({});
    EXPECT_EQ(failure_of(service.stop("zantrove is being uninstalled.")), "");
    EXPECT_TRUE(daemon.wait().success());
    EXPECT_EQ(status_of(service), ControllerStatus::message("zantrove is being uninstalled."));
}

TEST_F(ServiceControllerTest, AFailedReconcileIsLoggedOnceAndShownAsTheError) {
    credentials_->fail_with("Couldn't access platform secure storage: the keyring is locked");
    const std::string chain = "Couldn't access platform secure storage: the keyring is locked";
    ServiceController service = controller();

    LogCapture capture;
    run_task(runtime_, service.ensure());  // swallowed
    // The caller of ensure() gets no exception, so the status has to carry the whole chain.
    EXPECT_EQ(status_of(service), ControllerStatus::error(chain));
    const auto warnings = capture.events_with_message("Could not start the daemon.");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_EQ(warnings[0].target, "zantrove_desktop_lib::service");
    EXPECT_EQ(warnings[0].text("error"), chain);

    // Drops the warning of ensure(), so that the count of one below belongs to restart() alone.
    capture.clear();
    // No daemon runs in this test, so the stop half of restart() passes and the failure comes from
    // the reconcile. It is logged as well as thrown.
    EXPECT_EQ(failure_of(service.restart()), chain);  // returned to the command
    EXPECT_EQ(capture.events_with_message("Could not start the daemon.").size(), 1u);
}

TEST_F(ServiceControllerTest, ADaemonThatCannotStartEndsInTheErrorStatus) {
    // The double exits with code 3 instead of becoming ready. Both that code and the path of its
    // stderr log have to reach the user through the status text.
    use_script({{"startExitCode", 3}});
    ServiceController service = controller(failing_start_timings());
    run_task(runtime_, service.ensure());
    const fs::path log_path = logs_dir() / "daemon.stderr.log";
    EXPECT_EQ(status_of(service),
              ControllerStatus::error("The zantrove daemon did not become ready within 8 seconds. It exited with exit "
                                      "code: 3. Inspect " +
                                      log_path.string() + " for the startup error."));
}

TEST_F(ServiceControllerTest, ADaemonThatDoesNotAnswerItsProbeIsNeitherReplacedNorJoined) {
    // The probe reply is held back for 5000 ms, well past the 2 seconds named in the expected
    // error.
    Child silent = run_daemon({{"replies", {{"probe", {{"delayMs", 5000}}}}}});
    LogCapture capture;
    ServiceController service = controller();
    run_task(runtime_, service.ensure());
    EXPECT_EQ(status_of(service), ControllerStatus::error("The local daemon probe timed out after 2 seconds."));
    // Without an answer the controller cannot tell which daemon is running. It therefore starts
    // none beside it and leaves the silent one alive.
    EXPECT_TRUE(capture.events_with_message("Started the zantrove daemon.").empty());
    EXPECT_FALSE(silent.try_wait());
}

TEST_F(ServiceControllerTest, ConcurrentEnsuresOnCopiesStartOneDaemon) {
    // The slow start keeps the first ensure() busy while the second one arrives, so the two really
    // overlap.
    use_script({{"startDelayMs", 200}});
    // The two controllers are built separately over the same paths, so the single start has to
    // hold between controllers and not just inside one.
    ServiceController first = controller();
    ServiceController second = controller();
    LogCapture capture;
    // The && operator runs both awaitables at the same time and finishes when both have. The
    // closure holds references to the controllers and stays alive until run_task returns.
    auto both = [&]() -> asio::awaitable<void> { co_await (first.ensure() && second.ensure()); };
    run_task(runtime_, both());
    EXPECT_EQ(capture.events_with_message("Started the zantrove daemon.").size(), 1u);
    EXPECT_EQ(status_of(first), ControllerStatus::running());
    EXPECT_EQ(status_of(second), ControllerStatus::running());
}

// -- the start-up refresh --

class StartupRefreshTest : public ServiceControllerTest {
protected:
    // The base constructor has already signed in, so the token is taken away again here. A
    // reconcile then stops at the sign-in message and no daemon has to be started or cleaned up.
    StartupRefreshTest() { credentials_->remove(); }

    CliRefreshSource source(fs::path shipped) {
        CliRefreshSource source;
        source.paths = paths();
        source.app_version = SemanticVersion::parse(ZANTROVE_APP_VERSION);
        // The path is captured by value because the locator is called after this function has
        // returned.
        source.locate_shipped_cli = [shipped] { return shipped; };
        return source;
    }

    // For tests that look at the files alone: the controller is a temporary, so its status cannot
    // be read afterwards.
    void refresh(CliRefreshSource source) {
        run_task(runtime_, refresh_cli_and_reconcile(std::move(source), controller()));
    }

    // The tool recorded in the installation record: a script reporting the given version (or nothing at all).
    fs::path record_tool(const std::optional<std::string>& version) {
        const fs::path tool = home_ / ".local/bin/zantrove";
        fs::create_directories(tool.parent_path());
        // Without a version the record is still saved but no file is written, which gives a
        // recorded tool that is missing from disk.
        if (version) {
            zantrove::testing::write_shell_script(tool, "echo 'zantrove " + *version + "'\n");
        }
        save_installation(home_, Installation{tool, {}, false});
        return tool;
    }

    std::string record_bytes() { return read_file(installation_record_path(home_)); }
};

TEST_F(StartupRefreshTest, WithoutARecordedToolOnlyReconciles) {
    LogCapture capture;
    ServiceController service = controller();
    run_task(runtime_, refresh_cli_and_reconcile(source(double_path()), service));
    // Without a record not even the folder is created: the refresh updates an installed tool and
    // never installs a first one.
    EXPECT_FALSE(fs::exists(home_ / ".local/bin"));
    EXPECT_EQ(status_of(service), ControllerStatus::message("Sign in to start syncing."));
    EXPECT_TRUE(capture.events_with_message("Could not refresh the installed CLI.").empty());
}

TEST_F(StartupRefreshTest, AnOlderOrMissingRecordedToolIsReplacedInPlace) {
    const std::string shipped = read_file(double_path());
    // 0.13.9 counts as older as long as the app version is above it. The empty value stands for
    // the missing file.
    for (const std::optional<std::string>& version :
         {std::optional<std::string>("0.13.9"), std::optional<std::string>()}) {
        const fs::path tool = record_tool(version);
        const std::string record = record_bytes();
        LogCapture capture;
        refresh(source(double_path()));
        EXPECT_EQ(read_file(tool), shipped) << version.value_or("missing");
        // The tool is replaced at its recorded path, so the record must stay the same byte for
        // byte.
        EXPECT_EQ(record_bytes(), record);
        EXPECT_TRUE(capture.events_with_message("Could not refresh the installed CLI.").empty());
        // record_tool does not delete an old file, so without this the missing case would find the
        // copy installed by the first round.
        fs::remove(tool);
    }
}

TEST_F(StartupRefreshTest, ACurrentOrNewerRecordedToolIsKept) {
    // An equal version must not be rewritten either. The literal 0.15.0 has to stay above the app
    // version for the newer case to hold.
    for (const std::string& version : {std::string(ZANTROVE_APP_VERSION), std::string("0.15.0")}) {
        const fs::path tool = record_tool(version);
        const std::string before = read_file(tool);
        LogCapture capture;
        refresh(source(double_path()));
        // The recorded script differs from the shipped double, so equal bytes prove that nothing
        // was copied over it.
        EXPECT_EQ(read_file(tool), before) << version;
        EXPECT_TRUE(capture.events_with_message("Could not refresh the installed CLI.").empty());
    }
}

TEST_F(StartupRefreshTest, RefreshFailuresAreLoggedAndTheReconcileStillRuns) {
    const fs::path tool = record_tool("0.13.0");
    const std::string before = read_file(tool);
    // This shipped copy runs and reports a version, but not that of the app, so it must be turned
    // down before it replaces anything.
    const fs::path wrong = shell_tool("shipped-rc", "echo 'zantrove 0.14.0-rc.1'");

    struct Case {
        std::string name;
        CliRefreshSource source;
        std::string chain_part;
    };
    CliRefreshSource unlocatable = source(double_path());
    // The locator's own error has to end up as the cause behind the "could not be located"
    // message.
    unlocatable.locate_shipped_cli = []() -> fs::path { throw Error("The resource folder is unknown."); };
    const std::vector<Case> cases = {
        {"shipped copy of another version", source(wrong),
         std::string("The downloaded update reports version 0.14.0-rc.1, but release ") + ZANTROVE_APP_VERSION +
             " was requested."},
        {"shipped copy not found", unlocatable,
         "The bundled zantrove CLI could not be located.: The resource folder is unknown."},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        ServiceController service = controller();
        run_task(runtime_, refresh_cli_and_reconcile(c.source, service));
        const auto warnings = capture.events_with_message("Could not refresh the installed CLI.");
        ASSERT_EQ(warnings.size(), 1u) << c.name;
        EXPECT_EQ(warnings[0].target, "zantrove_desktop_lib");
        // Looks for the expected part anywhere in the chain, as other messages may surround it. A
        // missing error field becomes an empty string and fails the check with the case name.
        EXPECT_NE(warnings[0].text("error").value_or("").find(c.chain_part), std::string::npos)
            << c.name << ": " << warnings[0].text("error").value_or("");
        // A failed refresh must leave the old tool usable, so its bytes are compared with those
        // from before.
        EXPECT_EQ(read_file(tool), before) << c.name;
        // The reconcile ran: signed out.
        EXPECT_EQ(status_of(service), ControllerStatus::message("Sign in to start syncing.")) << c.name;
    }
}

}  // namespace
}  // namespace zantrove::desktop
