// The road a new user takes, clicked through in the real window with the programs of the WorkOS, Convex and report
// endpoint doubles and the daemon double's script: first start and the setup wizard (sign in through the browser,
// the command-line tool, the agents' configurations, the team workspace and its daemon), Live and the tray's
// animation, the Agents pages, Setup (daemon restart, response policy, log export through the save dialog), the
// Workspace tab (members, leaving, selecting, signing out and in), a crash and its report, the uninstall and its
// report, and Quit; every secret the doubles handed out is looked for everywhere but the Secret Service.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import {
  installedDesktop,
  mapState,
  sanitizerReports,
  startDesktop,
  startDouble,
  storedSignIn,
  waitFor,
  xdotool,
  xWindows,
} from "./harness.mjs";

const run = promisify(execFile);

const codexConfig = 'model = "gpt-5"\n\n[profiles.fast]\nmodel = "gpt-5-mini"\n';
const claudeConfig = JSON.stringify({ numStartups: 7, theme: "dark" }, null, 2);

// The daemon's activity: Codex asks Claude Code a question, which takes it three seconds to answer, over and over.
const exchange = (phase) => ({
  id: "act_ask",
  kind: "tool_call",
  phase,
  actor: { name: "codex-frontend", threadId: "codex:thread_1" },
  peer: { name: "claude-reviewer", threadId: "claude:thread_2" },
  detail: "ask_agent",
  error: null,
});
const activity = [
  { afterMs: 1500, event: exchange("started") },
  { afterMs: 3000, event: exchange("completed") },
];

// The tray animation's seven images as solid colours, so that a look at the icon tells which one it shows.
const animationColours = ["#e6194b", "#3cb44b", "#4363d8", "#911eb4", "#46f0f0", "#f032e6", "#bcf60c"];

// A GET over https that accepts the WorkOS double's self-signed certificate, as the person in the browser does.
function openInBrowser(address) {
  return new Promise((done, fail) => {
    request(address, { rejectUnauthorized: false }, (response) => {
      let body = "";
      response.on("data", (chunk) => (body += chunk));
      response.on("end", () => done({ status: response.statusCode, body }));
    })
      .on("error", fail)
      .end();
  });
}

// The process ids whose arguments satisfy `matches`.
function processes(matches) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (matches(readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0"))) found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// Every file under `folder`, but the keyring's.
function filesUnder(folder, skip) {
  const found = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (path === skip) continue;
    if (entry.isDirectory()) found.push(...filesUnder(path, skip));
    else if (entry.isFile()) found.push(path);
  }
  return found;
}

describe("the main road", { timeout: 270000 }, () => {
  let scratch;
  let home;
  let opened;
  let workos;
  let convex;
  let reports;
  let reportsDir;
  let session;
  let page;
  let daemonRequests;
  let startOptions;
  let stillIcon;

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), "zantrove-e2e-road-"));
    home = join(scratch, "home");
    // The agents a new user already has.
    mkdirSync(join(home, ".codex"), { recursive: true });
    writeFileSync(join(home, ".codex/config.toml"), codexConfig);
    writeFileSync(join(home, ".claude.json"), claudeConfig);
    // Their programs, where the agents' installers put them.
    mkdirSync(join(home, ".local/bin"), { recursive: true });
    for (const program of ["codex", "claude"]) writeFileSync(join(home, ".local/bin", program), "#!/bin/sh\n", { mode: 0o755 });
    // The browser opener records each address it is given, one per line.
    const bin = join(scratch, "bin");
    mkdirSync(bin);
    opened = join(scratch, "opened");
    writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
    chmodSync(join(bin, "xdg-open"), 0o755);

    // The daemon the app starts from the installed tool: the double with the agents and activity of its script.
    daemonRequests = join(scratch, "daemon-requests");
    const daemonScript = join(scratch, "daemon.json");
    writeFileSync(daemonScript, JSON.stringify({ requestLog: daemonRequests, pageSize: 3, events: activity, streamEnd: "loop" }));
    const images = join(scratch, "tray-images");
    mkdirSync(images);
    for (const [n, colour] of animationColours.entries()) {
      await run("/usr/bin/convert", ["-size", "64x64", `xc:${colour}`, `PNG32:${join(images, `tray-${"abcdefg"[n]}.png`)}`]);
    }

    // Both doubles write down what they were asked when they stop.
    workos = await startDouble("workos/workos-double", ["--interval", "1", "--record", join(scratch, "workos-requests")], {
      errorLog: join(scratch, "workos.log"),
    });
    convex = await startDouble("convex/convex-double", ["--record", join(scratch, "convex-calls")], {
      errorLog: join(scratch, "convex.log"),
    });
    reportsDir = join(scratch, "reports");
    mkdirSync(reportsDir);
    reports = await startDouble("report_endpoint/report-endpoint-double", ["--record", reportsDir], {
      errorLog: join(scratch, "reports.log"),
    });

    // The uninstaller shipped beside the app writes down how it was started, and whether the app was still running.
    const uninstaller = `#!/bin/sh
running=no
for process in /proc/[0-9]*; do
  [ "$(readlink "$process/exe")" = "$(dirname "$0")/zantrove-desktop" ] && running=yes
done
printf '%s\\n' "$@" "app running: $running" > '${join(scratch, "uninstalled")}'
`;
    startOptions = {
      program: installedDesktop({ folder: "e2e-road-app", uninstaller }),
      home,
      env: {
        PATH: `${bin}:${process.env.PATH}`,
        ZANTROVE_DAEMON_SCRIPT: daemonScript,
        ZANTROVE_DEV_TRAY_IMAGES_DIR: images,
        ZANTROVE_DEV_WORKOS_BASE_URL: workos.output[0],
        ZANTROVE_DEV_CONVEX_URL: convex.output[0],
        ZANTROVE_DEV_REPORT_ENDPOINT: reports.output[0],
      },
    };
    session = await startDesktop(startOptions);
    page = session.page;
  });

  after(async () => {
    await session?.stop();
    await workos?.stop();
    await convex?.stop();
    await reports?.stop();
    if (process.env.ZANTROVE_E2E_KEEP === "1") console.log(`kept ${scratch}`);
    else if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  // Waits for a state of the page; a time-out tells what the page showed.
  async function until(what, probe, timeoutMs = 30000) {
    try {
      return await waitFor(what, probe, { timeoutMs });
    } catch (error) {
      const shown = await page.evaluate(() => document.body.innerText).catch((e) => `(unreadable: ${e.message})`);
      error.message += `\n--- the page showed ---\n${shown}`;
      throw error;
    }
  }
  const text = async (selector) => {
    const found = page.locator(selector);
    return (await found.count()) === 1 ? found.textContent() : undefined;
  };
  // Clicks the button of that name inside `place`, as the user does.
  const click = (place, name) => place.getByRole("button", { name, exact: typeof name === "string" }).click();
  // The page runs one action at a time and refuses a click meanwhile: the road goes on once the action's own button
  // is usable again.
  const ended = (place, name) => until(`${name} usable again`, () => place.getByRole("button", { name, exact: true }).isEnabled());
  const wizardSteps = () =>
    page.locator("li.wizard-step").evaluateAll((items) =>
      items.map((item) => ({
        state: item.dataset.state,
        title: item.querySelector(".wizard-title").textContent,
        summary: item.querySelector(".wizard-summary").textContent,
      })),
    );
  const currentStep = () => page.locator('li.wizard-step[data-state="current"]');

  // The snapshot requests the daemon has had.
  const statusRequests = () =>
    existsSync(daemonRequests) ? readFileSync(daemonRequests, "utf8").split("\n").filter((line) => line.includes('"status"')).length : 0;
  // "Open dashboard" closes the wizard; it may open by itself again once a snapshot has found the setup complete,
  // so the road waits for the next snapshot the daemon answers.
  async function openDashboard() {
    const before = statusRequests();
    await click(page.locator(".wizard-foot"), "Open dashboard");
    await until("the tabs", async () => (await page.locator("#tab-live").count()) === 1);
    await until("the next snapshot", async () => statusRequests() > before);
  }

  const tab = async (name) => {
    await page.getByRole("tab", { name: new RegExp(`^${name}`) }).click();
    await until(`the ${name} tab`, async () => (await page.locator(`#panel-${name.toLowerCase()}`).count()) === 1);
    return page.locator(".tab-panel");
  };
  const section = (panel, heading) => panel.locator("section", { has: page.getByRole("heading", { name: heading, exact: true }) });

  // The tray icon in the tray host, and the colour at its centre.
  async function trayIcon() {
    return waitFor("the tray icon", async () => {
      const windows = await xWindows(session.display);
      const panel = windows.find((w) => w.class.includes('"panel"'));
      return panel && windows.find((w) => w.depth > panel.depth && w.class.includes("zantrove-desktop") && w.width < 64);
    });
  }
  async function iconColour(icon) {
    const { stdout } = await run("import", ["-window", icon.id, "-crop", `1x1+${icon.width >> 1}+${icon.height >> 1}`, "txt:-"], {
      env: { ...process.env, DISPLAY: session.display },
    });
    const [, ...channels] = /srgba?\((\d+),(\d+),(\d+)/.exec(stdout);
    return `#${channels.map((c) => Number(c).toString(16).padStart(2, "0")).join("")}`;
  }

  // Signs in from `place` (the wizard's step or the Account section) as the user does: "Sign in" shows the code and
  // has the browser opener open the https verification page with it, where the person approves it; the page's
  // polls then complete the sign-in. Answers the code.
  async function signIn(place) {
    const before = existsSync(opened) ? readFileSync(opened, "utf8") : "";
    await click(place, /^Sign in/);
    const box = place.locator(".sign-in-code");
    const userCode = await until("the sign-in code", async () => ((await box.count()) === 1 ? box.locator("code.code").textContent() : undefined));
    assert.match(userCode, /^ZANT-\d{4}$/);
    assert.equal(await box.locator(".note").textContent(), "Confirm this code in the browser window that just opened. Waiting for WorkOS…");
    // The opener runs on its own: its record comes when it has run.
    const address = await waitFor("the browser opener", () =>
      existsSync(opened) ? readFileSync(opened, "utf8").slice(before.length).trim() : undefined,
    );
    assert.match(address, /^https:\/\/127\.0\.0\.1:\d+\/activate\?user_code=ZANT-\d{4}$/);
    assert.ok(address.endsWith(`user_code=${userCode}`), address);
    const approval = await openInBrowser(address);
    assert.equal(approval.status, 200, approval.body);
    await until("the sign-in to complete", async () => (await box.count()) === 0 && storedSignIn(home) !== undefined);
    return userCode;
  }

  test("first start: the wizard opens at its sign-in step and nothing is stored yet", async () => {
    await until("the setup wizard", async () => (await text("#wizard-title")) === "Set up zantrove");
    assert.deepEqual(await wizardSteps(), [
      { state: "current", title: "Sign in", summary: "opens your browser" },
      { state: "todo", title: "Install the CLI", summary: "bundled with this app" },
      { state: "todo", title: "Connect your agents", summary: "Codex: detected · Claude Code: detected" },
      { state: "todo", title: "Create or join a workspace", summary: "none yet" },
    ]);
    assert.equal(await text(".wizard-foot"), "Skip for now");
    // Nothing runs: the tray shows the still icon.
    stillIcon = await iconColour(await trayIcon());
    assert.ok(!animationColours.includes(stillIcon), stillIcon);
    assert.equal(storedSignIn(home), undefined);
    assert.ok(!existsSync(join(home, ".local/bin/zantrove")));
  });

  test("sign in: the code shows, the browser opens the https verification page, the approval completes it", async () => {
    await signIn(currentStep());
    assert.match(storedSignIn(home), /^rt_double_\d+$/);
    assert.deepEqual((await wizardSteps()).slice(0, 2), [
      { state: "done", title: "Sign in", summary: "Local Developer" },
      { state: "current", title: "Install the CLI", summary: "bundled with this app" },
    ]);
  });

  const tool = () => join(home, ".local/bin/zantrove");
  const skills = () => [".agents/skills/zantrove/SKILL.md", ".claude/skills/zantrove/SKILL.md"].map((skill) => join(home, skill));
  // Where the person saves the exported logs.
  const exported = () => join(home, "zantrove-logs.zip");

  test("install the CLI: the shipped tool is copied into the user's bin folder and recorded", async () => {
    await click(currentStep(), "Install CLI");
    await until("the tool step done", async () => (await wizardSteps())[1].state === "done");
    assert.deepEqual((await wizardSteps())[1], { state: "done", title: "Install the CLI", summary: tool() });
    await ended(page.locator("li.wizard-step").nth(1), "Reinstall");
    assert.equal(await currentStep().locator(".wizard-title").textContent(), "Connect your agents");
    assert.ok(statSync(tool()).mode & 0o100, "the tool is executable");
    assert.match(readFileSync(join(home, ".local/state/zantrove/installation.toml"), "utf8"), /cli_path = ".*\/\.local\/bin\/zantrove"/);
  });

  test("connect the agents: Codex and Claude Code gain the MCP entry and keep their own settings", async () => {
    const step = currentStep();
    const options = await step.locator("label.check").evaluateAll((labels) =>
      labels.map((label) => [label.querySelector(".check-copy").innerText.replace(/\s+/g, " "), label.querySelector("input").checked]),
    );
    assert.deepEqual(options, [
      ["Answer pings read-only response branches cannot edit files", true],
      ["Allow network in responses response branches may reach the internet", false],
    ]);
    await step.getByText("Allow network in responses", { exact: true }).click();
    await click(step, "Connect agents");
    await until("the agents step done", async () => (await wizardSteps())[2].state === "done");
    assert.equal((await wizardSteps())[2].summary, "Codex: connected · Claude Code: connected");
    await ended(page.locator("li.wizard-step").nth(2), "Reconfigure");
    const codex = readFileSync(join(home, ".codex/config.toml"), "utf8");
    assert.match(codex, /^model = "gpt-5"$/m);
    assert.match(codex, /\[profiles\.fast\]/);
    assert.match(codex, /\[mcp_servers\.zantrove\]/);
    const claude = JSON.parse(readFileSync(join(home, ".claude.json"), "utf8"));
    assert.equal(claude.numStartups, 7);
    assert.equal(claude.theme, "dark");
    // The MCP server is the installed tool.
    assert.deepEqual(claude.mcpServers?.zantrove, { type: "stdio", command: tool(), args: ["mcp"] });
    for (const skill of skills()) assert.ok(statSync(skill).isFile(), skill);
    // The policy as the form held it.
    assert.equal(readFileSync(join(home, ".local/state/zantrove/config.toml"), "utf8"), "read_only = true\nnetwork_access = true\n");
  });

  // The daemons started from the installed tool, wherever they are in the process tree (a daemon outlives the app).
  const daemons = () => processes((args) => args[0] === tool() && args.includes("daemon"));
  const sessionRecord = () => readFileSync(join(home, ".local/state/zantrove/session.toml"), "utf8");

  test("choose the team workspace: it is recorded, the daemon runs from the installed tool, the wizard completes", async () => {
    const step = currentStep();
    assert.deepEqual(await step.locator(".workspace-choices .row").allInnerTexts(), ["Personal\nSelect", "Local workspace\nSelect"]);
    await click(step.locator(".row", { hasText: "Local workspace" }), "Select");
    await until("the workspace step done", async () => (await wizardSteps())[3].state === "done");
    assert.equal((await wizardSteps())[3].summary, "Local workspace · 2 members");
    assert.match(sessionRecord(), /workspaceId = "ws_local"/);
    await waitFor("the daemon", async () => (await daemons()).length === 1, { timeoutMs: 30000 });
    await openDashboard();
  });

  test("Live: the daemon's exchange shows while it runs and once done, the tray icon animates meanwhile, and the failed message waits", async () => {
    const panel = await tab("Live");
    // The exchange in the list and the graph, read at one moment.
    const shown = () =>
      panel.evaluate((root) => ({
        exchanges: [...root.querySelectorAll("details.communication")].map((item) => ({
          phase: item.className,
          route: [...item.querySelectorAll(".communication-route > span")].map((name) => name.textContent),
          status: item.querySelector(".communication-status").getAttribute("aria-label"),
          caption: [...item.querySelectorAll(".communication-caption > span")].map((part) => part.textContent),
        })),
        graph: root.querySelector(".network")?.getAttribute("aria-label"),
        busyNodes: [...root.querySelectorAll(".network-node.is-started .node-icon")].map((icon) => icon.getAttribute("aria-label")).sort(),
      }));
    const inPhase = (phase) => async () => {
      const view = await shown();
      return view.exchanges[0]?.phase === `communication is-${phase}` && view;
    };
    assert.deepEqual(await until("the exchange in progress", inPhase("started")), {
      exchanges: [
        { phase: "communication is-started", route: ["codex-frontend", "claude-reviewer"], status: "In progress…", caption: ["Asked a question", "In progress…"] },
      ],
      graph: "Recent communication between 2 agents",
      busyNodes: ["Claude", "Codex"],
    });
    // While an exchange runs the icon moves through the animation's images.
    const icon = await trayIcon();
    const seen = new Set();
    await waitFor("the tray animation", async () => {
      const colour = await iconColour(icon);
      if (animationColours.includes(colour)) seen.add(colour);
      return seen.size >= 3;
    }, { timeoutMs: 20000, intervalMs: 0 });
    assert.deepEqual(await until("the exchange done", inPhase("completed")), {
      exchanges: [{ phase: "communication is-completed", route: ["codex-frontend", "claude-reviewer"], status: "Done", caption: ["Asked a question", "Done"] }],
      graph: "Recent communication between 2 agents",
      busyNodes: [],
    });
    // Once it is done the icon comes to rest on its still image.
    await waitFor("the still tray icon", async () => (await iconColour(icon)) === stillIcon, { timeoutMs: 10000, intervalMs: 50 });
    // The daemon's failed message, until it is dismissed on this device.
    const failed = panel.locator("details.failed-messages");
    assert.equal(await failed.locator(":scope > summary").textContent(), "1 message needs attention");
    await failed.locator(":scope > summary").click();
    assert.match(await failed.locator(".failed-message-content > summary").innerText(), /^codex-frontend → claude-docs\s*10m ago$/);
    await failed.getByRole("button", { name: "Dismiss message from codex-frontend to claude-docs" }).click();
    await until("the failed message dismissed", async () => (await panel.locator("details.failed-messages").count()) === 0);
  });

  test("Agents: the daemon's agents a page at a time, working before idle; the Live tab's dot shows an exchange in progress", async () => {
    const panel = await tab("Agents");
    const rows = () =>
      panel.locator("ul.agents li").evaluateAll((items) =>
        items.map((item) => [item.querySelector(".dot").className, item.querySelector(".name").textContent, item.querySelector(".work").textContent]),
      );
    const buttons = () => panel.locator(".actions button").allTextContents();
    await until("the first page", async () => (await rows()).length === 3);
    assert.deepEqual(await rows(), [
      ["dot is-ok", "codex-frontend", "Wiring the dashboard · /home/dev/src/project-1"],
      ["dot", "claude-reviewer", "Idle · /home/dev/src/project-2"],
      ["dot", "codex-api", "Idle · /home/dev/src/project-3"],
    ]);
    assert.deepEqual(await buttons(), ["Next page"]);
    await click(panel, "Next page");
    await until("the second page", async () => (await rows()).length === 2);
    assert.deepEqual(await rows(), [
      ["dot is-off", "claude-docs", ""],
      ["dot is-off", "codex-infra", "Works on infra"],
    ]);
    assert.deepEqual(await buttons(), ["First page"]);
    await click(panel, "First page");
    await until("the first page again", async () => (await rows()).length === 3 && (await buttons()).join() === "Next page");
    await until("the Live tab's dot", async () => (await page.locator("#tab-live .tab-dot").count()) === 1);
  });

  const policyIssue = "The saved response policy is not confirmed as active. Configure agents to apply it to the running supervisor.";
  const daemonDetail = "Connected to the per-user supervisor.";

  test("Setup: the tool and the agents are ready; Restart daemon starts a new daemon, Configure agents gives it the saved policy; Export logs saves the logs where the save dialog says", async () => {
    const panel = await tab("Setup");
    assert.equal(await panel.locator(".setup-cli").innerText(), `Command line · ${tool()}\nReinstall CLI`);
    const options = await panel.locator(".setup-options label.check").evaluateAll((labels) =>
      labels.map((label) => [label.querySelector(".check-copy").innerText.replace(/\s+/g, " "), label.querySelector("input").checked]),
    );
    assert.deepEqual(options, [
      ["MCP server entry Codex: ready · Claude Code: ready", true],
      ["zantrove skill Codex: ready · Claude Code: ready", true],
      ["Answer pings read-only response branches cannot edit files", true],
      ["Allow network in responses response branches may reach the internet", true],
      ["Launch at login starts hidden in the menu bar", false],
    ]);
    await panel.locator("details.diagnostics > summary").click();
    const diagnostics = panel.locator("details.diagnostics");
    assert.equal(await diagnostics.locator("p.note").first().innerText(), `${daemonDetail} Restart daemon Export logs`);

    const [first] = await daemons();
    await click(diagnostics, "Restart daemon");
    await until("a new daemon", async () => {
      const now = await daemons();
      return now.length === 1 && now[0] !== first;
    });
    await ended(diagnostics, "Restart daemon");

    // The new daemon runs with its own response policy until the saved one is pushed to it.
    const issues = () => panel.locator("ul.issues li .grow").allTextContents();
    const responses = () => panel.locator(".setup-agents + p.note").textContent();
    await until("the policy issue", async () => (await issues()).includes(policyIssue));
    assert.equal(await responses(), "Current responses: read only, network blocked.");
    // The header counts the issues the tab lists.
    const counted = async () => {
      const listed = (await issues()).length;
      const badge = page.locator("#tab-setup .tab-count");
      const count = (await badge.count()) === 1 ? await badge.textContent() : "0";
      const status = (await page.locator("p.status").innerText()).trim();
      const counts = count === String(listed) && status === (listed === 0 ? "Synced" : `${listed} ${listed === 1 ? "issue" : "issues"}`);
      return counts && { listed };
    };
    const { listed: before } = await until("the issues counted", counted);
    await click(panel.locator(".setup-agents"), "Configure agents");
    await until("the saved policy confirmed", async () =>
      !(await issues()).includes(policyIssue) && (await responses()) === "Current responses: read only, network allowed.",
    );
    await until("one issue fewer", async () => (await counted())?.listed === before - 1);
    await ended(panel.locator(".setup-agents"), "Configure agents");
    const pushed = readFileSync(daemonRequests, "utf8").split("\n").filter((line) => line.includes('"applyPolicy"'));
    assert.deepEqual(pushed.map((line) => JSON.parse(line).policy), [{ read_only: true, network_access: true }]);

    const windows = new Set((await xWindows(session.display)).map((w) => w.id));
    await click(diagnostics, "Export logs");
    const dialog = await until("the save dialog", async () => {
      for (const w of await xWindows(session.display)) {
        if (!windows.has(w.id) && w.name?.startsWith("Export logs") && (await mapState(session.display, w.id)) === "IsViewable") return w;
      }
    });
    // The person types where the archive goes and presses Enter.
    await xdotool(session.display, "windowfocus", "--sync", dialog.id);
    await xdotool(session.display, "key", "ctrl+a");
    await xdotool(session.display, "type", "--delay", "10", exported());
    await xdotool(session.display, "key", "Return");
    await until("the saved archive", async () => (await diagnostics.locator("p.note").nth(1).textContent()) === `Logs saved to ${exported()}. Send this file to support@zantrove.dev.`);
    const entries = execFileSync("unzip", ["-Z1", exported()], { encoding: "utf8" }).trim().split("\n");
    for (const entry of ["desktop.jsonl", "daemon.stderr.log"]) assert.ok(entries.includes(entry), entries.join(", "));
    // The dashboard stayed up beneath the tray while the dialog had the focus.
    assert.equal(await page.locator("#panel-setup").count(), 1);
  });

  test("the Workspace tab: the account and its subscription, the team workspace in its trial and its members from Convex", async () => {
    const panel = await tab("Workspace");
    const account = section(panel, "Account");
    assert.equal(await account.locator(".row").first().innerText(), "Local Developer · dev@example.com\nSign out");
    // The snapshot carries no billing state of the user's own: no subscription line.
    assert.equal(await account.getByText("Your subscription", { exact: false }).count(), 0);
    const workspace = section(panel, "Workspace");
    assert.equal(await workspace.locator(".row").first().innerText(), "Local workspace · 2 members\nLeave");
    assert.equal(await workspace.locator("p.note").first().innerText(), "Team subscription: Trial until Jan 1. Subscribe");
    // The team's admin chooses the workspace's members among the team's.
    await until("the workspace's members", async () => (await workspace.locator("label.member-option").count()) === 2);
    assert.deepEqual(
      await workspace.locator("label.member-option").evaluateAll((labels) => labels.map((label) => [label.innerText.trim(), label.querySelector("input").checked])),
      [["Local Developer", true], ["peer@example.com", true]],
    );
    assert.deepEqual(await workspace.locator(".workspace-choices .row").allInnerTexts(), ["Personal\nSelect"]);
  });

  test("leave the team workspace: it is forgotten, the daemon stops and the wizard asks for a workspace; select it again", async () => {
    await click(section(page.locator(".tab-panel"), "Workspace"), "Leave");
    await until("the wizard at its workspace step", async () => (await currentStep().count()) === 1 && (await wizardSteps())[3].state === "current");
    assert.deepEqual((await wizardSteps()).map((step) => step.state), ["done", "done", "done", "current"]);
    assert.doesNotMatch(sessionRecord(), /ws_local/);
    await waitFor("the daemon to stop", async () => (await daemons()).length === 0, { timeoutMs: 30000 });
    await click(currentStep().locator(".row", { hasText: "Local workspace" }), "Select");
    await until("the workspace step done", async () => (await wizardSteps())[3].state === "done");
    assert.match(sessionRecord(), /workspaceId = "ws_local"/);
    await waitFor("the daemon", async () => (await daemons()).length === 1, { timeoutMs: 30000 });
    await openDashboard();
  });

  test("sign out forgets the stored sign-in and the workspace and stops the daemon; signing in again in the wizard stores a new one", async () => {
    const first = storedSignIn(home);
    const panel = await tab("Workspace");
    // "Leave" waits while any action runs, as the choice of the workspace may still do.
    await ended(section(panel, "Workspace"), "Leave");
    await click(section(panel, "Account"), "Sign out");
    await until("the wizard at its sign-in step", async () => (await currentStep().count()) === 1 && (await wizardSteps())[0].state === "current");
    assert.equal(storedSignIn(home), undefined);
    await waitFor("the daemon to stop", async () => (await daemons()).length === 0, { timeoutMs: 30000 });
    await signIn(currentStep());
    const second = storedSignIn(home);
    assert.match(second, /^rt_double_\d+$/);
    assert.notEqual(second, first);
    // Signing out forgot the workspace choice too.
    assert.deepEqual((await wizardSteps()).map((step) => step.state), ["done", "done", "done", "current"]);
    await click(currentStep().locator(".row", { hasText: "Local workspace" }), "Select");
    await until("every step done", async () => (await wizardSteps()).every((step) => step.state === "done"));
    await waitFor("the daemon", async () => (await daemons()).length === 1, { timeoutMs: 30000 });
    await openDashboard();
  });

  // The doubles' secrets: refresh tokens, the access tokens' signatures, device codes, the management token.
  const secrets = () => [/rt_double_\d+/, /c2lnbmF0dXJlLT[A-Za-z0-9_-]*/, /\bdev_\d+\b/, /local-management-token/];
  // The secrets found in the files under the home (but the keyring's) and the received reports, and in `texts`.
  function sweep(texts = {}) {
    const places = filesUnder(home, join(home, ".local/share/keyrings")).concat(filesUnder(reportsDir));
    const found = [];
    const search = (where, text) => {
      for (const secret of secrets()) if (secret.test(text)) found.push(`${where}: ${text.match(secret)[0]}`);
    };
    for (const file of places) {
      search(file, readFileSync(file, "latin1"));
      // An archive's entries, unpacked.
      if (file.endsWith(".zip")) search(`${file} (unpacked)`, execFileSync("unzip", ["-p", file], { encoding: "latin1", maxBuffer: 64 << 20 }));
    }
    for (const [where, text] of Object.entries(texts)) search(where, text);
    return { found, places };
  }

  test("a crash leaves a report; the next start sends it to the report endpoint and serves the returning user", async () => {
    const program = startOptions.program;
    const [app] = processes((args) => args[0] === program);
    const [daemon] = await daemons();
    assert.deepEqual(sanitizerReports(session), []);
    process.kill(app, "SIGABRT");
    const { code, signal } = await session.app.exited;
    assert.ok(code !== 0 || signal !== null, `${code} ${signal}`);
    const saved = join(home, ".local/state/zantrove/logs/reports");
    assert.equal(readdirSync(saved).filter((name) => name.endsWith(".jsonl")).length, 1, readdirSync(saved).join(", "));
    await session.stop();

    session = await startDesktop(startOptions);
    page = session.page;
    const [received] = await until("the report at the endpoint", async () => {
      const files = readdirSync(reportsDir);
      return files.length > 0 && files.map((name) => readFileSync(join(reportsDir, name), "utf8"));
    });
    // The request's target and content type, then the body: the lines before the crash and the crash's own.
    const [target, type] = received.split("\n");
    assert.equal(target, "/v1/reports?product=zantrove");
    assert.equal(type, "text/plain");
    const lines = received.slice(received.indexOf("\n\n") + 2).trim().split("\n").map((line) => JSON.parse(line));
    const last = lines.at(-1);
    assert.equal(last.level, 0);
    assert.equal(last.msg, "Panic.");
    assert.equal(last.error.message, "Fatal signal SIGABRT.");
    assert.ok(lines.some((line) => line.msg === "Session started."), "the lines before the crash come with it");
    await until("the sent report removed", async () => readdirSync(saved).filter((name) => name.endsWith(".jsonl")).length === 0);
    // The returning user: signed in, the workspace chosen, the tabs and not the wizard, and a daemon for it (the
    // crashed one went with the test session's runtime folder, where its socket was).
    await until("the tabs", async () => (await page.locator("#tab-live").count()) === 1);
    await until("the daemon", async () => {
      const now = await daemons();
      return now.length === 1 && now[0] !== daemon;
    });
  });

  test("while signed in, no secret is in any file of the home", async () => {
    const { found, places } = sweep({ console: readFileSync(session.log, "latin1") });
    assert.deepEqual(found, []);
    assert.ok(places.some((file) => file.endsWith("desktop.jsonl")), "the app's log was searched");
    assert.ok(places.some((file) => file.endsWith("daemon.stderr.log") || file.endsWith("daemon.jsonl")), "the daemon's log was searched");
    assert.ok(places.includes(exported()), "the exported logs were searched");
  });

  test("uninstall from the Setup tab: the report page lists what went and what stayed; the tool, the integrations, the state and the sign-in are gone", async () => {
    const panel = await tab("Setup");
    await click(panel.locator(".danger-zone"), "Uninstall zantrove");
    assert.equal(
      await panel.locator(".danger-zone").innerText(),
      "Permanently remove the app, CLI, local state, credentials, MCP entries, and skills? Confirm uninstall Cancel",
    );
    await click(panel.locator(".danger-zone"), "Confirm uninstall");
    await until("the uninstall report", async () => (await text("main.page h1")) === "Uninstall report");
    const report = page.locator("main.uninstall-report");
    assert.equal(
      await report.locator("h1 + p").textContent(),
      "Local cleanup finished. Review any warnings and preserved files before quitting. Removal of the desktop application completes after exit.",
    );
    assert.equal(await report.locator("p.error").count(), 0, "no warnings");
    const removed = await section(report, "Removed").locator("li code").allTextContents();
    for (const path of [tool(), join(home, ".local/state/zantrove")]) assert.ok(removed.includes(path), JSON.stringify(removed));
    for (const skill of skills()) assert.ok(!existsSync(skill), skill);
    const preserved = await section(report, "Preserved").locator("li code").allTextContents();
    assert.ok(preserved.includes(join(home, ".codex/config.toml")), JSON.stringify(preserved));
    assert.ok(!existsSync(tool()));
    assert.ok(!existsSync(join(home, ".local/state/zantrove")));
    assert.equal(storedSignIn(home), undefined);
    const codex = readFileSync(join(home, ".codex/config.toml"), "utf8");
    assert.match(codex, /^model = "gpt-5"$/m);
    assert.doesNotMatch(codex, /zantrove/);
    const claude = JSON.parse(readFileSync(join(home, ".claude.json"), "utf8"));
    assert.equal(claude.numStartups, 7);
    assert.equal(claude.mcpServers?.zantrove, undefined);
  });

  test("Quit zantrove ends the app with code 0, then the uninstaller beside it starts; no secret is left anywhere but in the Secret Service", async () => {
    // The program ends before the click's own round trip may be answered.
    await click(page.locator("main.uninstall-report"), "Quit zantrove").catch(() => {});
    const { code } = await Promise.race([
      session.app.exited,
      new Promise((_, fail) => setTimeout(() => fail(new Error("the program did not end")), 30000)),
    ]);
    assert.equal(code, 0);
    assert.deepEqual(sanitizerReports(session), []);
    // The desktop application's own removal follows its exit.
    const uninstalled = join(scratch, "uninstalled");
    await waitFor("the uninstaller", () => existsSync(uninstalled) && readFileSync(uninstalled, "utf8").endsWith("\n"));
    assert.equal(readFileSync(uninstalled, "utf8"), "--silent\napp running: no\n");
    const consoleOutput = readFileSync(session.log, "latin1");
    await session.stop();
    session = undefined;
    assert.deepEqual(sweep({ console: consoleOutput }).found, []);
  });

  test("the doubles were asked for two device sign-ins, two accounts recorded and one leave", async () => {
    await workos.stop();
    await convex.stop();
    const records = (name) => readFileSync(join(scratch, name), "utf8").trim().split("\n").map((line) => JSON.parse(line));
    const targets = records("workos-requests").map((request) => request.target);
    assert.equal(targets.filter((target) => target === "/user_management/authorize/device").length, 2, targets.join(", "));
    const calls = records("convex-calls");
    // Each sign-in records the account with the backend.
    assert.equal(calls.filter((call) => call.path === "users:ensureMe").length, 2);
    assert.deepEqual(calls.filter((call) => call.path === "workspaces:leave").map((call) => call.args.workspaceId), ["ws_local"]);
  });
});
