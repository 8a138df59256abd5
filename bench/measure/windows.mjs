// Measures, under a private X server with a tray host, the bare QtWebEngine window and then the desktop program,
// from outside: each one's start, the summed PSS of its process and its web engine children with the window shown
// and hidden, and the program's idle cost with the window hidden, signed in and its daemon running, once its
// start-up work is over (the first update check, 15 s after the start). Writes the figures as JSON.
//
// A single start varies too much on a shared machine (the bare window has loaded in 344 ms on one run and 645 ms on
// the next), so both are started several times, taking turns, each time from a fresh home; the start figures are
// the medians. The last round keeps each running for its memory and idle figures.
//
//   node --experimental-websocket windows.mjs BUILD-DIR OUT.json [--idle-seconds N]
//
// The programs start through `sh -c 'date; exec PROGRAM'` inside scripts/test-session, so the start is the moment
// the program's own process began. The bare window says when its page has loaded; the program's tray icon is seen
// in the X tree (the icon window inside the tray host's panel), and its page's first snapshot (the footer's version,
// drawn from the first snapshot) over the DevTools protocol: a mutation observer placed on the page keeps the moment
// it appeared, or, when it was drawn before the observer, the moment it was seen (an upper bound).
// ZANTROVE_BENCH_KEEP=1 keeps the scratch folder (the programs' output, the doubles' logs and recorded requests).
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const [buildArg, outArg, ...options] = process.argv.slice(2);
if (!buildArg || !outArg) {
  console.error("usage: windows.mjs BUILD-DIR OUT.json [--idle-seconds N]");
  process.exit(2);
}
const build = resolve(buildArg);
const idleSeconds = options[0] === "--idle-seconds" ? Number(options[1]) : 60;
process.env.ZANTROVE_DOUBLES_DIR = join(build, "tests/doubles");
process.env.ZANTROVE_DESKTOP_BIN = join(build, "desktop/zantrove-desktop");
process.env.ZANTROVE_DAEMON_DOUBLE_BIN = join(build, "tests/doubles/daemon/zantrove");
const harness = await import(join(root, "tests/e2e/harness.mjs"));
const { GiveUp, freePort, mapState, startDisplay, startDouble, startGroup, stopGroup, storeSignIn, waitFor, xWindows } =
  harness;

const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));
const now = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const settleMs = 5000;
const rounds = 5;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// --- processes -------------------------------------------------------------------------------------------------

function processTable() {
  const table = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      const args = readFileSync(`/proc/${entry}/cmdline`, "utf8").split(/[\0 ]/);
      table.set(Number(entry), { ppid, args });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

// The program's own process and its web engine children (not the daemon it starts, which is not the program's).
function programTree(pid) {
  const table = processTable();
  const below = (at) => {
    for (let up = table.get(at)?.ppid ?? 0; up > 1; up = table.get(up)?.ppid ?? 0) if (up === pid) return true;
    return false;
  };
  const engine = [...table]
    .filter(([at, { args }]) => below(at) && /QtWebEngineProcess$/.test(args[0]))
    .map(([at]) => at);
  return table.has(pid) ? [pid, ...engine] : engine;
}

function pssKiB(pids) {
  let sum = 0;
  for (const pid of pids) {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    sum += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]);
  }
  return sum;
}

function cpuTicks(pids) {
  let sum = 0;
  for (const pid of pids) {
    const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
    sum += Number(fields[11]) + Number(fields[12]);
  }
  return sum;
}

// Context switches of a program's own threads: those named after it (the main thread and the threads it starts
// unnamed; the kernel keeps 15 characters of a name) and, for ours, the runtime's "zantrove-block" and
// "zantrove-worker" threads. Qt's and Chromium's threads carry their own names.
function ownThreadSwitches(pid, prefix) {
  const threads = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const status = readFileSync(`/proc/${pid}/task/${tid}/status`, "utf8");
      const name = /^Name:\s+(.*)$/m.exec(status)[1];
      if (!name.startsWith(prefix)) continue;
      const voluntary = Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(status)[1]);
      const involuntary = Number(/^nonvoluntary_ctxt_switches:\s+(\d+)/m.exec(status)[1]);
      threads.set(tid, { name, voluntary, involuntary });
    } catch {
      // ended meanwhile
    }
  }
  return threads;
}

const threadName = (pid) => readFileSync(`/proc/${pid}/comm`, "utf8").trim();

// --- starting a program ----------------------------------------------------------------------------------------

// Starts `program` inside scripts/test-session; answers the child and `start()`, which waits for the program's
// process id and the moment (ms since the epoch) the shell that becomes the program wrote them down.
function startProgram(scratch, name, program, args, env, stdio) {
  const started = join(scratch, `${name}.start`);
  const child = startGroup(
    join(root, "scripts/test-session"),
    ["sh", "-c", 'echo "$$ $(date +%s%N)" > "$0.tmp" && mv "$0.tmp" "$0" && exec "$@"', started, program, ...args],
    { env, stdio: stdio ?? ["ignore", "ignore", "ignore"] },
  );
  const start = () =>
    waitFor(`${name} to start`, () => {
      if (child.exitCode !== null) throw new GiveUp(`${name} ended at start`);
      try {
        const [pid, ns] = readFileSync(started, "utf8").trim().split(" ");
        return { pid: Number(pid), at: Number(BigInt(ns) / 1000n) / 1000 };
      } catch {
        return undefined;
      }
    }, { intervalMs: 5 });
  return { child, start };
}

function baseEnv(display, home) {
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_STATE_HOME: join(home, ".local/state"),
    ZANTROVE_SESSION_DATA_HOME: join(home, ".local/share"),
    QTWEBENGINE_DISABLE_SANDBOX: "1",
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  for (const folder of [".config", ".cache", ".local/share", ".local/state"]) mkdirSync(join(home, folder), { recursive: true });
  return env;
}

// Memory after the window has settled: the median of three samples a second apart.
async function settledPss(pid) {
  await sleep(settleMs);
  const samples = [];
  for (let i = 0; i < 3; ++i) {
    if (i > 0) await sleep(1000);
    samples.push(pssKiB(programTree(pid)));
  }
  return samples.sort((a, b) => a - b)[1];
}

// --- the bare window -------------------------------------------------------------------------------------------

// The bare window's start; in a full round also its memory and idle figures.
async function measureBareWindow(scratch, display, full) {
  const env = baseEnv(display, join(scratch, "bare-home"));
  // The same DevTools server as the program runs with (the program's page is observed through it).
  env.QTWEBENGINE_REMOTE_DEBUGGING = `127.0.0.1:${await freePort()}`;
  const { child, start } = startProgram(scratch, "bare", join(build, "bench/bare_window/bench_bare_window"), [], env, [
    "pipe",
    "pipe",
    "ignore",
  ]);
  let output = "";
  const lines = [];
  child.stdout.on("data", (chunk) => {
    output += chunk;
    let end;
    while ((end = output.indexOf("\n")) >= 0) {
      lines.push({ text: output.slice(0, end), at: now() });
      output = output.slice(end + 1);
    }
  });
  const answer = (text) =>
    waitFor(`the bare window to answer ${text}`, () => {
      if (child.exitCode !== null) throw new GiveUp("the bare window ended");
      return lines.find((line) => line.text === text);
    }, { intervalMs: 2, timeoutMs: 60000 });
  try {
    const begun = await start();
    const loaded = await answer("loaded");
    const figures = { loadMs: loaded.at - begun.at };
    if (!full) return figures;
    figures.pssShownKiB = await settledPss(begun.pid);
    figures.processesShown = programTree(begun.pid).length;
    child.stdin.write("hide\n");
    await answer("hidden");
    figures.pssHiddenKiB = await settledPss(begun.pid);
    // The engine's own wake-ups on the threads it shares with the program (its main thread above all).
    figures.idle = await idle(begun.pid, idleSeconds, threadName(begun.pid));
    return figures;
  } finally {
    child.stdin.end();
    await stopGroup(child);
  }
}

// --- the program -----------------------------------------------------------------------------------------------

const base64url = (text) => Buffer.from(text).toString("base64url");

// A returning user: a recorded command-line tool (the daemon double), a selected workspace and a stored sign-in that
// the WorkOS double exchanges for tokens once.
function prepareHome(home, scratch) {
  const state = join(home, ".local/state/zantrove");
  mkdirSync(state, { recursive: true, mode: 0o700 });
  const tool = join(home, ".local/bin/zantrove");
  mkdirSync(dirname(tool), { recursive: true });
  copyFileSync(join(build, "tests/doubles/daemon/zantrove"), tool);
  chmodSync(tool, 0o755);
  writeFileSync(join(state, "installation.toml"), `cli_path = ${JSON.stringify(tool)}\n`);
  writeFileSync(
    join(state, "session.toml"),
    'workspaceId = "ws_local"\n\n[user]\nid = "user_bench"\nemail = "dev@example.com"\nname = "Dev"\n',
  );
  storeSignIn(home, "rt_bench");
  // The daemon double serves its status and agents but streams no activity: the idle figure wants none.
  const daemonScript = join(scratch, "daemon.json");
  const requestLog = join(scratch, "daemon-requests.log");
  writeFileSync(requestLog, "");
  writeFileSync(daemonScript, JSON.stringify({ events: [], streamEnd: "hold", requestLog }));
  const exp = Math.floor(Date.now() / 1000) + 4 * 3600;
  const accessToken = [
    base64url(JSON.stringify({ alg: "RS256", typ: "JWT" })),
    base64url(JSON.stringify({ sub: "user_bench", sid: "session_bench", exp })),
    base64url("signature"),
  ].join(".");
  const workosScript = join(scratch, "workos.json");
  writeFileSync(workosScript, JSON.stringify({
    replies: [{
      path: "/authenticate",
      body: JSON.stringify({
        access_token: accessToken,
        refresh_token: "rt_bench_2",
        user: { id: "user_bench", email: "dev@example.com", first_name: "Dev", last_name: null },
      }),
    }],
  }));
  return { tool, daemonScript, workosScript, requestLog };
}

// A DevTools protocol connection to one page target.
async function devtools(port) {
  const target = await waitFor("the program's page in the DevTools list", async () => {
    const list = await (await fetch(`http://127.0.0.1:${port}/json/list`, { signal: AbortSignal.timeout(2000) })).json();
    return list.find((t) => t.type === "page" && t.url.startsWith("zantrove://app/"));
  }, { intervalMs: 10, timeoutMs: 60000 });
  const socket = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((done, fail) => {
    socket.onopen = done;
    socket.onerror = () => fail(new Error("the DevTools connection failed"));
  });
  let serial = 0;
  const pending = new Map();
  socket.onmessage = (message) => {
    const reply = JSON.parse(message.data);
    pending.get(reply.id)?.(reply);
    pending.delete(reply.id);
  };
  const evaluate = (expression) =>
    new Promise((done, fail) => {
      const id = ++serial;
      pending.set(id, (reply) =>
        reply.result?.exceptionDetails || reply.error
          ? fail(new Error(JSON.stringify(reply.error ?? reply.result.exceptionDetails)))
          : done(reply.result.result.value),
      );
      socket.send(JSON.stringify({ id, method: "Runtime.evaluate", params: { expression, returnByValue: true, awaitPromise: true } }));
    });
  return { evaluate, close: () => socket.close() };
}

// The moment the footer's version (from the first snapshot) appeared, as the page's clock has it.
const firstSnapshotProbe = `(() => {
  const drawn = () => /(^|\\s)v\\d/.test(document.querySelector(".app-footer")?.textContent ?? "");
  if (window.__benchDrawnAt !== undefined) return { at: window.__benchDrawnAt, observed: true };
  if (drawn()) return { at: performance.timeOrigin + performance.now(), observed: false };
  if (!window.__benchObserver) {
    window.__benchObserver = new MutationObserver(() => {
      if (window.__benchDrawnAt !== undefined || !drawn()) return;
      window.__benchDrawnAt = performance.timeOrigin + performance.now();
      window.__benchObserver.disconnect();
    });
    window.__benchObserver.observe(document, { subtree: true, childList: true, characterData: true });
  }
  return null;
})()`;

const snapshotState = `window.__zantrove.invoke("desktop_snapshot", { agentCursor: null }).then((s) => ({
  signedIn: s.account.user !== null, workspace: s.workspace.current?.id ?? null, daemon: s.daemon.state,
  error: s.account.error ?? s.workspace.error ?? null }))`;

async function trayIcon(display) {
  const windows = await xWindows(display);
  const panel = windows.find((w) => w.class.includes('"panel"'));
  if (!panel) return undefined;
  return windows.find((w) => w.depth > panel.depth && w.class.includes("zantrove-desktop") && w.width < 64);
}

async function mainWindow(display) {
  return (await xWindows(display)).find((w) => w.name === "Zantrove" && w.width === 400 && w.height === 640);
}

// Samples the context switches of the threads whose name starts with `prefix` every `stepMs` for `seconds`; a
// burst is a run of samples with a switch. Given the daemon's request log, also counts its requests (the page's
// poll reaches the daemon) by the log's growth.
async function idle(pid, seconds, prefix, requestLog, stepMs = 100) {
  const tree = programTree(pid);
  const ticksBefore = cpuTicks(tree);
  const requests = () => (requestLog ? readFileSync(requestLog, "utf8").split("\n").length : 0);
  const requestsBefore = requests();
  const total = (threads) => [...threads.values()].reduce((sum, t) => sum + t.voluntary + t.involuntary, 0);
  let previous = ownThreadSwitches(pid, prefix);
  const first = previous;
  let bursts = 0;
  let inBurst = false;
  const began = now();
  for (let step = 1; now() - began < seconds * 1000; ++step) {
    await sleep(Math.max(0, began + step * stepMs - now()));
    const current = ownThreadSwitches(pid, prefix);
    const woke = [...current].some(([tid, t]) => {
      const before = previous.get(tid);
      return !before || t.voluntary + t.involuntary > before.voluntary + before.involuntary;
    });
    if (woke && !inBurst) ++bursts;
    inBurst = woke;
    previous = current;
  }
  const elapsed = (now() - began) / 1000;
  const ticks = cpuTicks(tree) - ticksBefore;
  const byName = {};
  for (const [tid, t] of previous) {
    const before = first.get(tid);
    const switches = t.voluntary + t.involuntary - (before ? before.voluntary + before.involuntary : 0);
    byName[t.name] = (byName[t.name] ?? 0) + switches;
  }
  return {
    seconds: elapsed,
    cpuPercent: (100 * ticks) / ticksPerSecond / elapsed,
    ownSwitches: total(previous) - total(first),
    ownSwitchesByThread: byName,
    wakeBursts: bursts,
    samplePeriodMs: stepMs,
    daemonRequests: requests() - requestsBefore,
    processes: tree.length,
  };
}

// The program's start from a fresh home and doubles; in a full round also its memory and idle figures, signed in
// and with its daemon online.
async function measureProgram(scratch, display, full) {
  const home = join(scratch, "home");
  const env = baseEnv(display, home);
  const { tool, daemonScript, workosScript, requestLog } = prepareHome(home, scratch);
  const doubles = [];
  const errorLog = join(scratch, "doubles.log");
  const workos = await startDouble("workos/workos-double", ["--script", workosScript, "--record", join(scratch, "workos.requests")], { errorLog });
  doubles.push(workos);
  const convex = await startDouble("convex/convex-double", [], { errorLog });
  doubles.push(convex);
  // An update feed announcing the program's own version: nothing to install.
  const version = execFileSync(process.env.ZANTROVE_DESKTOP_BIN, ["--version"], { encoding: "utf8" }).trim().split(" ").pop();
  mkdirSync(join(scratch, "update-key"));
  const feed = await startDouble("update_feed/update-feed-double", ["--key", join(scratch, "update-key"), "--version", version], {
    lines: 2,
    errorLog,
  });
  doubles.push(feed);
  mkdirSync(join(scratch, "reports"));
  const reports = await startDouble("report_endpoint/report-endpoint-double", ["--record", join(scratch, "reports")], { errorLog });
  doubles.push(reports);
  const port = await freePort();
  Object.assign(env, {
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    ZANTROVE_DEV_WORKOS_BASE_URL: workos.output[0],
    ZANTROVE_DEV_CONVEX_URL: convex.output[0],
    ZANTROVE_DEV_UPDATE_FEED_URL: feed.output[0],
    ZANTROVE_DEV_UPDATE_PUBKEY: feed.output[1],
    ZANTROVE_DEV_REPORT_ENDPOINT: reports.output[0],
    ZANTROVE_DAEMON_SCRIPT: daemonScript,
    ZANTROVE_DAEMON_DETACHED: "1",
  });
  const log = join(scratch, "program.log");
  const { child, start } = startProgram(scratch, "program", process.env.ZANTROVE_DESKTOP_BIN, [], env, [
    "ignore",
    "pipe",
    "pipe",
  ]);
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  let page;
  try {
    const begun = await start();
    const alive = () => {
      if (child.exitCode !== null) throw new GiveUp(`the program ended:\n${output.slice(-4000)}`);
    };
    const tray = waitFor("the tray icon", async () => {
      alive();
      return (await trayIcon(display)) ? now() : undefined;
    }, { intervalMs: 10, timeoutMs: 60000 });
    const drawn = (async () => {
      page = await devtools(port);
      return waitFor("the page's first snapshot", async () => {
        alive();
        return page.evaluate(firstSnapshotProbe);
      }, { intervalMs: 10, timeoutMs: 60000 });
    })();
    const [trayAt, snapshot] = await Promise.all([tray, drawn]);
    const figures = {
      trayMs: trayAt - begun.at,
      firstSnapshotMs: snapshot.at - begun.at,
      firstSnapshotUpperBound: !snapshot.observed,
    };
    if (!full) return figures;

    // Signed in, the workspace selected and the daemon online before the figures of the settled program.
    let last;
    figures.state = await waitFor("the program signed in with its daemon online", async () => {
      alive();
      last = await page.evaluate(snapshotState);
      return last.signedIn && last.workspace && last.daemon === "online" ? last : undefined;
    }, { intervalMs: 500, timeoutMs: 60000 }).catch((error) => {
      throw new Error(`${error.message} (last snapshot: ${JSON.stringify(last)})`);
    });
    page.close();
    page = undefined;
    const main = await mainWindow(display);
    if (!main || (await mapState(display, main.id)) !== "IsViewable") throw new Error("the dashboard is not shown");
    figures.pssShownKiB = await settledPss(begun.pid);
    figures.processesShown = programTree(begun.pid).length;

    // Hidden as the user hides it: the focus goes elsewhere (the tray host's panel) and the dashboard folds away.
    const panel = (await xWindows(display)).find((w) => w.class.includes('"panel"'));
    await harness.xdotool(display, "windowfocus", panel.id);
    await waitFor("the dashboard to fold away", async () => (await mapState(display, main.id)) !== "IsViewable", {
      timeoutMs: 15000,
    });
    figures.pssHiddenKiB = await settledPss(begun.pid);
    if ((await mapState(display, main.id)) === "IsViewable") throw new Error("the dashboard came back");

    const daemon = [...processTable()].find(([, { args }]) => args[0] === tool && args.includes("daemon"));
    if (!daemon) throw new Error("the daemon is not running");
    // The start-up's own work is over once the first update check has run (15 s after the start): what follows is
    // the idle program.
    await waitFor("the first update check", () => {
      alive();
      return output.includes("Checked for desktop updates.");
    }, { timeoutMs: 60000 });
    figures.idle = await idle(begun.pid, idleSeconds, "zantrove", requestLog);
    if ((await mapState(display, main.id)) === "IsViewable") throw new Error("the dashboard came back while idle");
    return figures;
  } finally {
    page?.close();
    await stopGroup(child);
    for (const double of doubles) await double.stop();
    // The daemon outlives the program by design; it stops once its socket is gone with the home below.
    for (const [pid, { args }] of processTable()) {
      if (args[0] === tool) {
        try {
          process.kill(pid, "SIGTERM");
        } catch {
          // gone meanwhile
        }
      }
    }
    writeFileSync(log, output);
  }
}

const scratch = mkdtempSync(join(tmpdir(), "zantrove-bench-"));
const children = [];
let status = 0;
try {
  const display = await startDisplay(scratch, children);
  const bareStarts = [];
  const programStarts = [];
  for (let round = 1; round <= rounds; ++round) {
    const folder = join(scratch, `round-${round}`);
    mkdirSync(folder);
    bareStarts.push(await measureBareWindow(folder, display, round === rounds));
    programStarts.push(await measureProgram(folder, display, round === rounds));
  }
  // The medians of the starts: a median of upper bounds is itself an upper bound.
  const bare = { ...bareStarts.at(-1), loadMs: median(bareStarts.map((s) => s.loadMs)), loadRunsMs: bareStarts.map((s) => s.loadMs) };
  const program = {
    ...programStarts.at(-1),
    trayMs: median(programStarts.map((s) => s.trayMs)),
    firstSnapshotMs: median(programStarts.map((s) => s.firstSnapshotMs)),
    firstSnapshotUpperBound: programStarts.some((s) => s.firstSnapshotUpperBound),
    trayRunsMs: programStarts.map((s) => s.trayMs),
    firstSnapshotRunsMs: programStarts.map((s) => s.firstSnapshotMs),
  };
  writeFileSync(outArg, JSON.stringify({ bare, program }, null, 2) + "\n");
} catch (error) {
  console.error(`windows: ${error.stack ?? error}`);
  status = 1;
} finally {
  for (const child of children.reverse()) await stopGroup(child);
  if (process.env.ZANTROVE_BENCH_KEEP === "1") console.error(`windows: kept ${scratch}`);
  else rmSync(scratch, { recursive: true, force: true });
}
process.exit(status);
