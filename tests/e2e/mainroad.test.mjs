// The road a new user takes, in the real program with the doubles of WorkOS, Convex and the report endpoint running
// as programs: first start, sign in through the browser, the command-line tool, the agents' configurations, the team
// workspace and its daemon, members, leaving, sign out and in again, uninstall and quit; every secret the doubles
// handed out is looked for everywhere but the Secret Service.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { descendantPids, installedDesktop, startDesktop, startDouble, storedSignIn, waitFor } from "./harness.mjs";

const codexConfig = 'model = "gpt-5"\n\n[profiles.fast]\nmodel = "gpt-5-mini"\n';
const claudeConfig = JSON.stringify({ numStartups: 7, theme: "dark" }, null, 2);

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

describe("the main road", { timeout: 180000 }, () => {
  let scratch;
  let home;
  let opened;
  let workos;
  let convex;
  let reports;
  let reportsDir;
  let session;
  let page;
  const invoke = (name, args = {}) =>
    page.evaluate(([n, a]) => window.__zantrove.invoke(n, a).then((v) => ({ resolved: v }), (e) => ({ rejected: e })), [name, args]);

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), "zantrove-e2e-road-"));
    home = join(scratch, "home");
    // The agents a new user already has.
    mkdirSync(join(home, ".codex"), { recursive: true });
    writeFileSync(join(home, ".codex/config.toml"), codexConfig);
    writeFileSync(join(home, ".claude.json"), claudeConfig);
    // The browser opener records each address it is given, one per line.
    const bin = join(scratch, "bin");
    mkdirSync(bin);
    opened = join(scratch, "opened");
    writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
    chmodSync(join(bin, "xdg-open"), 0o755);

    workos = await startDouble("workos/workos-double", ["--interval", "1"], { errorLog: join(scratch, "workos.log") });
    convex = await startDouble("convex/convex-double", [], { errorLog: join(scratch, "convex.log") });
    reportsDir = join(scratch, "reports");
    mkdirSync(reportsDir);
    reports = await startDouble("report_endpoint/report-endpoint-double", ["--record", reportsDir], {
      errorLog: join(scratch, "reports.log"),
    });

    session = await startDesktop({
      program: installedDesktop(),
      home,
      env: {
        PATH: `${bin}:${process.env.PATH}`,
        ZANTROVE_DEV_WORKOS_BASE_URL: workos.output[0],
        ZANTROVE_DEV_CONVEX_URL: convex.output[0],
        ZANTROVE_DEV_REPORT_ENDPOINT: reports.output[0],
      },
    });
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

  // Signs in as the page does: the sign-in starts and shows its code, the browser opener gets the https verification
  // address, the person approves it there, and the polls complete the sign-in. Answers the code.
  async function signIn() {
    const started = await invoke("sign_in_start");
    assert.equal(started.rejected, undefined, JSON.stringify(started.rejected));
    const { userCode, verificationUriComplete } = started.resolved;
    assert.match(userCode, /^ZANT-\d{4}$/);
    const before = existsSync(opened) ? readFileSync(opened, "utf8") : "";
    assert.deepEqual(await invoke("open_url", { url: verificationUriComplete }), { resolved: null });
    // The opener runs on its own: its record comes when it has run.
    const address = await waitFor("the browser opener", () =>
      existsSync(opened) ? readFileSync(opened, "utf8").slice(before.length).trim() : undefined,
    );
    assert.match(address, /^https:\/\/127\.0\.0\.1:\d+\/activate\?user_code=ZANT-\d{4}$/);
    assert.ok(address.endsWith(`user_code=${userCode}`), address);
    assert.deepEqual(await invoke("sign_in_poll"), { resolved: "pending" });
    const approval = await openInBrowser(address);
    assert.equal(approval.status, 200, approval.body);
    await waitFor("the sign-in to complete", async () => (await invoke("sign_in_poll")).resolved === "complete", {
      timeoutMs: 30000,
      intervalMs: 1000,
    });
    return userCode;
  }

  test("first start: nothing is stored yet and the page's bridge answers", async () => {
    assert.equal(await page.evaluate(() => typeof window.__zantrove?.invoke), "function");
    assert.equal(storedSignIn(home), undefined);
    assert.ok(!existsSync(join(home, ".local/bin/zantrove")));
  });

  test("the wizard opens and walks through sign-in, the tool, the agents and the workspace", {
    todo: "the dashboard snapshot is still a placeholder",
  });

  test("sign in through the browser: the refresh token goes to the Secret Service", async () => {
    await signIn();
    assert.match(storedSignIn(home), /^rt_double_\d+$/);
  });

  test("install the command-line tool: the shipped tool is copied into the user's bin folder and recorded", async () => {
    const { resolved, rejected } = await invoke("install_cli");
    assert.equal(rejected, undefined, JSON.stringify(rejected));
    const tool = join(home, ".local/bin/zantrove");
    assert.equal(resolved.path, tool);
    assert.ok(statSync(tool).mode & 0o100, "the tool is executable");
    assert.match(readFileSync(join(home, ".local/state/zantrove/installation.toml"), "utf8"), /cli_path = ".*\/\.local\/bin\/zantrove"/);
  });

  test("connect the agents: Codex and Claude Code gain the MCP entry and keep their own settings", async () => {
    const { resolved, rejected } = await invoke("install_integrations", {
      request: { integrations: { installMcp: true, installSkills: true }, policy: { readOnly: false, networkAccess: true } },
    });
    assert.equal(rejected, undefined, JSON.stringify(rejected));
    assert.ok(resolved.installed.includes(join(home, ".codex/config.toml")), JSON.stringify(resolved));
    const codex = readFileSync(join(home, ".codex/config.toml"), "utf8");
    assert.match(codex, /^model = "gpt-5"$/m);
    assert.match(codex, /\[profiles\.fast\]/);
    assert.match(codex, /\[mcp_servers\.zantrove\]/);
    const claude = JSON.parse(readFileSync(join(home, ".claude.json"), "utf8"));
    assert.equal(claude.numStartups, 7);
    assert.equal(claude.theme, "dark");
    assert.ok(claude.mcpServers?.zantrove, JSON.stringify(claude));
  });

  const tool = () => join(home, ".local/bin/zantrove");
  const daemons = () => descendantPids(session, (args) => args[0] === tool() && args.includes("daemon"));
  const sessionRecord = () => readFileSync(join(home, ".local/state/zantrove/session.toml"), "utf8");
  let managementToken;

  test("choose the team workspace: it is recorded and the daemon runs from the installed tool", async () => {
    assert.deepEqual(await invoke("select_workspace", { workspaceId: "ws_local" }), { resolved: null });
    assert.match(sessionRecord(), /workspaceId = "ws_local"/);
    await waitFor("the daemon", async () => (await daemons()).length === 1, { timeoutMs: 30000 });
  });

  test("the team's members and the organization widget's token come from Convex", async () => {
    const members = await invoke("workspace_members", { workspaceId: "ws_local" });
    assert.equal(members.rejected, undefined, JSON.stringify(members.rejected));
    assert.ok(JSON.stringify(members.resolved).includes("peer@example.com"), JSON.stringify(members.resolved));
    const token = await invoke("management_token", { workspaceId: "ws_local" });
    assert.equal(token.rejected, undefined, JSON.stringify(token.rejected));
    managementToken = token.resolved;
    assert.equal(typeof managementToken, "string");
  });

  test("leave the chosen workspace: it is forgotten and the daemon stops", async () => {
    assert.deepEqual(await invoke("leave_workspace", { workspaceId: "ws_local" }), { resolved: null });
    assert.doesNotMatch(sessionRecord(), /ws_local/);
    await waitFor("the daemon to stop", async () => (await daemons()).length === 0, { timeoutMs: 30000 });
  });

  test("sign out forgets the stored sign-in; signing in again stores a new one", async () => {
    const first = storedSignIn(home);
    const { rejected } = await invoke("sign_out");
    assert.equal(rejected, undefined, JSON.stringify(rejected));
    await waitFor("the sign-in to be forgotten", () => storedSignIn(home) === undefined, { timeoutMs: 30000 });
    await signIn();
    const second = storedSignIn(home);
    assert.match(second, /^rt_double_\d+$/);
    assert.notEqual(second, first);
  });

  // The doubles' secrets: refresh tokens, the access tokens' signatures, device codes, the management token.
  const secrets = () => [/rt_double_\d+/, /c2lnbmF0dXJlLT[A-Za-z0-9_-]*/, /\bdev_\d+\b/, new RegExp(managementToken.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))];
  // The secrets found in the files under the home (but the keyring's) and the received reports, and in `texts`.
  function sweep(texts = {}) {
    const places = filesUnder(home, join(home, ".local/share/keyrings")).concat(filesUnder(reportsDir));
    const found = [];
    const search = (where, text) => {
      for (const secret of secrets()) if (secret.test(text)) found.push(`${where}: ${text.match(secret)[0]}`);
    };
    for (const file of places) search(file, readFileSync(file, "latin1"));
    for (const [where, text] of Object.entries(texts)) search(where, text);
    return { found, places };
  }

  test("while signed in, no secret is in any file of the home", async () => {
    const { found, places } = sweep({ console: readFileSync(session.log, "latin1") });
    assert.deepEqual(found, []);
    assert.ok(places.some((file) => file.endsWith("desktop.jsonl")), "the app's log was searched");
    assert.ok(places.some((file) => file.endsWith("daemon.stderr.log") || file.endsWith("daemon.jsonl")), "the daemon's log was searched");
  });

  test("uninstall removes the tool, the integrations, the state and the sign-in, and keeps the agents' own settings", async () => {
    const { resolved, rejected } = await invoke("uninstall_zantrove");
    assert.equal(rejected, undefined, JSON.stringify(rejected));
    assert.deepEqual(resolved.warnings, [], JSON.stringify(resolved));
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

  test("the app quits after the uninstall; no secret is left anywhere but in the Secret Service", async () => {
    // The program ends before the answer can come back, perhaps before the call itself returns.
    await page.evaluate(() => void window.__zantrove.invoke("quit_after_uninstall").catch(() => {})).catch(() => {});
    const { code } = await Promise.race([
      session.app.exited,
      new Promise((_, fail) => setTimeout(() => fail(new Error("the program did not end")), 30000)),
    ]);
    assert.equal(code, 0);
    const consoleOutput = readFileSync(session.log, "latin1");
    await session.stop();
    session = undefined;
    assert.deepEqual(sweep({ console: consoleOutput }).found, []);
  });
});
