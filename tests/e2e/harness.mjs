// Starts the real desktop program under a private X server with a tray host and a private D-Bus session, and
// attaches to its page over the Chrome DevTools Protocol. Every process it starts is ended by stop(), and by the
// exit of this process should a test fail before stop() runs.
import { execFile, spawn, spawnSync } from "node:child_process";
import { mkdtemp, rm, mkdir, readdir, readFile } from "node:fs/promises";
import { closeSync, linkSync, mkdirSync, openSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { chromium } from "playwright-core";

const run = promisify(execFile);
const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const desktopBinary =
  process.env.ZANTROVE_DESKTOP_BIN ?? join(root, "build/test/desktop/zantrove-desktop");
const testSession = join(root, "scripts/test-session");
// The daemon double: the `zantrove` tool that the program starts as the daemon.
export const daemonDouble = process.env.ZANTROVE_DAEMON_DOUBLE_BIN ?? join(root, "build/test/tests/doubles/daemon/zantrove");
// The program as an installation has it, with the daemon double shipped beside it as its `zantrove` tool: hard links
// in a folder of the build. `folder`: that folder's name, one of its own for a test that may run beside others;
// `uninstaller`: the text of an `uninstall` program to ship beside them.
export function installedDesktop({ folder: name = "e2e-app", uninstaller } = {}) {
  const folder = join(dirname(desktopBinary), "..", name);
  mkdirSync(folder, { recursive: true });
  const program = join(folder, "zantrove-desktop");
  for (const [from, to] of [[desktopBinary, program], [daemonDouble, join(folder, "zantrove")]]) {
    rmSync(to, { force: true });
    linkSync(from, to);
  }
  if (uninstaller !== undefined) writeFileSync(join(folder, "uninstall"), uninstaller, { mode: 0o755 });
  return program;
}

// The programs of the other doubles (workos/workos-double, convex/convex-double, ...).
const doublesDir = process.env.ZANTROVE_DOUBLES_DIR ?? join(root, "build/test/tests/doubles");

const running = new Set();
process.on("exit", () => {
  for (const child of running) killGroup(child, "SIGKILL");
});

function killGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    // already gone
  }
}

export function startGroup(command, args, options) {
  const child = spawn(command, args, { ...options, detached: true });
  for (const fd of options.stdio ?? []) if (typeof fd === "number") closeSync(fd);
  running.add(child);
  child.exited = new Promise((done) => child.once("exit", (code, signal) => done({ code, signal })));
  child.exited.then(() => running.delete(child));
  return child;
}

function groupAlive(child) {
  try {
    process.kill(-child.pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Asks the whole group to end, waits for every process of it, and kills what is left after the grace period.
export async function stopGroup(child, graceMs = 10000) {
  if (!child) return;
  killGroup(child, "SIGTERM");
  const deadline = Date.now() + graceMs;
  while (groupAlive(child) && Date.now() < deadline) await new Promise((done) => setTimeout(done, 100));
  killGroup(child, "SIGKILL");
  await child.exited;
}

export async function freePort() {
  const server = createServer();
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address();
  await new Promise((done) => server.close(done));
  return port;
}

// Starts the double program `relative` (under the doubles' build folder) and waits for the first `lines` lines of
// its standard output, which it answers with; its standard error is kept in `errorLog`. stop() ends it.
export async function startDouble(relative, args, { lines = 1, errorLog }) {
  const child = startGroup(join(doublesDir, relative), args, {
    stdio: ["ignore", "pipe", errorLog ? openSync(errorLog, "a") : "ignore"],
  });
  const output = await new Promise((done, fail) => {
    let text = "";
    const timer = setTimeout(() => fail(new Error(`${relative} did not print its address`)), 20000);
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const got = text.split("\n");
      if (got.length > lines) {
        clearTimeout(timer);
        done(got.slice(0, lines));
      }
    });
    child.once("exit", () => fail(new Error(`${relative} ended at start`)));
  });
  return { output, stop: () => stopGroup(child) };
}

// Probes until the probe answers a value or the time is up. A probe that throws a GiveUp error ends the wait at once.
export class GiveUp extends Error {}

export async function waitFor(what, probe, { timeoutMs = 60000, intervalMs = 200 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      if (error instanceof GiveUp) throw error;
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`Timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
    await new Promise((done) => setTimeout(done, intervalMs));
  }
}

async function startXvfb(scratch) {
  const xvfb = startGroup("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", openSync(join(scratch, "xvfb.log"), "a"), "pipe"],
  });
  const display = await new Promise((done, fail) => {
    let text = "";
    const timer = setTimeout(() => fail(new Error("Xvfb did not report its display")), 20000);
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) {
        clearTimeout(timer);
        done(`:${text.trim()}`);
      }
    });
    xvfb.once("exit", () => fail(new Error("Xvfb ended at start")));
  });
  return { xvfb, display };
}

// Starts a private X server with the tray host trayer on it; both are added to `children` (stopGroup each). Answers
// the display (":N"). An icon that finds no tray host has no place and no geometry.
export async function startDisplay(scratch, children) {
  const { xvfb, display } = await startXvfb(scratch);
  children.push(xvfb);
  const xenv = { ...process.env, DISPLAY: display };
  // trayer now and then ends right after it starts, without a word: it gets three tries.
  const trayerLog = join(scratch, "trayer.log");
  for (let attempt = 1; ; ++attempt) {
    const trayer = startGroup(
      "trayer",
      ["--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32", "--SetDockType", "true"],
      { env: xenv, stdio: ["ignore", openSync(trayerLog, "a"), openSync(trayerLog, "a")] },
    );
    children.push(trayer);
    try {
      await waitFor("the tray host", async () => {
        if (trayer.exitCode !== null || trayer.signalCode !== null) {
          throw new GiveUp(`trayer ended (${trayer.exitCode ?? trayer.signalCode}): ${readFileSync(trayerLog, "utf8")}`);
        }
        return (await xWindows(display)).some((w) => w.class.includes('"trayer"'));
      }, { timeoutMs: 20000 });
      return display;
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
}

// The X windows below the root: id, name, class, size and position, and the nesting depth.
export async function xWindows(display) {
  const { stdout } = await run("xwininfo", ["-root", "-tree"], { env: { ...process.env, DISPLAY: display } });
  const windows = [];
  const line = /^(\s*)(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)): \(([^)]*)\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)/;
  for (const text of stdout.split("\n")) {
    const m = line.exec(text);
    if (!m) continue;
    windows.push({
      depth: m[1].length,
      id: m[2],
      name: m[3] ?? null,
      class: m[4],
      width: Number(m[5]),
      height: Number(m[6]),
      x: Number(m[9]),
      y: Number(m[10]),
    });
  }
  return windows;
}

export async function xprop(display, id) {
  const { stdout } = await run("xprop", ["-id", id], { env: { ...process.env, DISPLAY: display } });
  return stdout;
}

// "IsViewable", "IsUnMapped", "IsUnviewable", or "Gone" for a window that no longer exists.
export async function mapState(display, id) {
  try {
    const { stdout } = await run("xwininfo", ["-id", id], { env: { ...process.env, DISPLAY: display } });
    return /Map State: (\w+)/.exec(stdout)?.[1];
  } catch {
    return "Gone";
  }
}

// The process ids below the program whose arguments satisfy `matches` (an array of its arguments).
export async function descendantPids(session, matches) {
  const parents = new Map();
  const commands = new Map();
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
      // Chromium rewrites its processes' titles: the arguments may be separated by blanks.
      commands.set(Number(entry), (await readFile(`/proc/${entry}/cmdline`, "utf8")).split(/[\0 ]/));
    } catch {
      // gone meanwhile
    }
  }
  const below = (pid) => {
    for (let at = parents.get(pid) ?? 0; at > 1; at = parents.get(at) ?? 0) if (at === session.app.pid) return true;
    return false;
  };
  return [...commands].filter(([pid, args]) => below(pid) && matches(args)).map(([pid]) => pid);
}

// The process ids of the program's page renderers (QtWebEngine's processes started with --type=renderer).
export function rendererPids(session) {
  return descendantPids(session, (args) => args.includes("--type=renderer"));
}

// Sanitizer reports in the program's output.
export function sanitizerReports(session) {
  return readFileSync(session.log, "utf8")
    .split("\n")
    .filter((line) => /runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer|SUMMARY: UndefinedBehaviorSanitizer/.test(line));
}

export async function xdotool(display, ...args) {
  await run("xdotool", args, { env: { ...process.env, DISPLAY: display } });
}

// Attaches to the program's page over the DevTools protocol (session.browser, session.page). Attaching again gives
// a fresh page object: one whose renderer crashed stays unusable to Playwright even after the program reloaded it.
export async function attach(session) {
  if (session.browser) await session.browser.close().catch(() => {});
  session.browser = await chromium.connectOverCDP(session.endpoint, { noDefaults: true, timeout: 60000 });
  session.page = await waitFor("the page of window main", async () =>
    session.browser
      .contexts()
      .flatMap((context) => context.pages())
      .find((page) => page.url().startsWith("zantrove://app/")),
  );
  await session.page.waitForLoadState("load");
  return session.page;
}

// Kills the program's page renderers and waits until the page is back on a new one with its bridge; returns that
// page.
export async function killRenderers(session) {
  const before = await rendererPids(session);
  if (before.length === 0) throw new Error("no renderer process");
  for (const pid of before) process.kill(pid, "SIGKILL");
  let page;
  await waitFor("the page back on a new renderer", async () => {
    const now = await rendererPids(session);
    if (now.length === 0 || now.some((pid) => before.includes(pid))) return false;
    page = await attach(session);
    return (await page.evaluate(() => typeof window.__zantrove?.invoke)) === "function";
  }, { timeoutMs: 60000 });
  return page;
}

// Stores the refresh token as the program's sign-in in the Secret Service that the program will find when it is
// started on `home` (the private session's keyring lives in the home's data folder).
export function storeSignIn(home, refreshToken) {
  secretTool(home, ["store", "--label=zantrove sign-in"], refreshToken);
}

// The program's sign-in stored in the Secret Service of `home`, or undefined.
export function storedSignIn(home) {
  const found = secretTool(home, ["lookup"], "", { check: false });
  return found.status === 0 ? found.stdout : undefined;
}

function secretTool(home, verb, input, { check = true } = {}) {
  const stored = spawnSync(
    testSession,
    ["secret-tool", ...verb, "service", "dev.zantrove.desktop", "account", "workos-refresh-token"],
    { input, env: { ...process.env, ZANTROVE_SESSION_DATA_HOME: join(home, ".local/share") }, encoding: "utf8" },
  );
  if (check && stored.status !== 0) throw new Error(`secret-tool ${verb[0]} failed (${stored.status}): ${stored.stderr}`);
  return stored;
}

// Starts Xvfb, trayer and the program; resolves when the page of window "main" is attached.
// `home`: a home folder to use (and keep) instead of a fresh one, to start the program again on the same data.
// `untilExit`: do not attach; wait for the program to end and keep its exit code and output in session.exit.
// `program`: the program to start in place of the build's (installedDesktop()).
export async function startDesktop({ env = {}, args = [], home: givenHome, untilExit = false, program = desktopBinary } = {}) {
  const scratch = await mkdtemp(join(tmpdir(), "zantrove-e2e-"));
  const session = { scratch, children: [] };
  session.stop = async () => {
    if (session.browser) await session.browser.close().catch(() => {});
    for (const child of session.children.reverse()) await stopGroup(child);
    // ZANTROVE_E2E_KEEP=1 keeps the program's output and home folder for a look after a failure.
    if (process.env.ZANTROVE_E2E_KEEP === "1") console.log(`kept ${scratch}`);
    else await rm(scratch, { recursive: true, force: true });
  };
  try {
    const display = await startDisplay(scratch, session.children);
    session.display = display;
    const xenv = { ...process.env, DISPLAY: display };

    const home = givenHome ?? join(scratch, "home");
    for (const folder of [".config", ".cache", ".local/share"]) await mkdir(join(home, folder), { recursive: true });
    session.home = home;
    // The DevTools port is picked free but taken only when the program starts; should another process take it in
    // between, the program says so and gets another port, up to three times.
    for (let attempt = 1; ; ++attempt) {
      session.port = await freePort();
      const appEnv = {
        ...xenv,
        HOME: home,
        XDG_CONFIG_HOME: join(home, ".config"),
        XDG_CACHE_HOME: join(home, ".cache"),
        XDG_DATA_HOME: join(home, ".local/share"),
        ZANTROVE_SESSION_DATA_HOME: join(home, ".local/share"),
        QTWEBENGINE_DISABLE_SANDBOX: "1",
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${session.port}`,
        // QtWebEngine's own Chromium keeps memory until exit: leaks found there say nothing about this program.
        ASAN_OPTIONS: [process.env.ASAN_OPTIONS, "detect_leaks=0"].filter(Boolean).join(":"),
        // Every service on a closed local port unless a test serves it: a test run never reaches the real ones.
        ZANTROVE_DEV_WORKOS_BASE_URL: "https://127.0.0.1:1",
        ZANTROVE_DEV_CONVEX_URL: "https://127.0.0.1:1",
        ZANTROVE_DEV_UPDATE_FEED_URL: "https://127.0.0.1:1/zantrove/updates/latest.json",
        ZANTROVE_DEV_REPORT_ENDPOINT: "https://127.0.0.1:1",
        ...env,
      };
      delete appEnv.DBUS_SESSION_BUS_ADDRESS;
      session.log = join(scratch, attempt === 1 ? "app.log" : `app-${attempt}.log`);
      const app = startGroup(testSession, [program, ...args], {
        env: appEnv,
        stdio: ["ignore", openSync(session.log, "a"), openSync(session.log, "a")],
      });
      session.children.push(app);
      session.app = app;
      if (untilExit) {
        // A start that must fail: its exit code and output.
        const { code } = await app.exited;
        session.exit = { code, output: readFileSync(session.log, "utf8") };
        return session;
      }

      const endpoint = `http://127.0.0.1:${session.port}`;
      try {
        await waitFor("the DevTools endpoint", async () => {
          if (app.exitCode !== null) throw new GiveUp("the program ended early");
          if (readFileSync(session.log, "utf8").includes("Cannot start http server for devtools")) {
            throw new GiveUp(`the DevTools port ${session.port} was taken`);
          }
          return (await fetch(`${endpoint}/json/version`, { signal: AbortSignal.timeout(5000) })).ok;
        });
        session.endpoint = endpoint;
        break;
      } catch (error) {
        if (attempt === 3 || !/DevTools port/.test(error.message)) throw error;
        await stopGroup(app);
        session.children.pop();
      }
    }
    await attach(session);
    return session;
  } catch (error) {
    const log = session.log ? readFileSync(session.log, "utf8").slice(-4000) : "";
    await session.stop();
    error.message += log ? `\n--- program output ---\n${log}` : "";
    throw error;
  }
}

// The program's tray icon in the tray host (a small window of the program's class inside the host's panel).
export async function trayIcon(session) {
  return waitFor("the tray icon in the tray host", async () => {
    const windows = await xWindows(session.display);
    const panel = windows.find((w) => w.class.includes('"panel"'));
    if (!panel) return undefined;
    return windows.find((w) => w.depth > panel.depth && w.class.includes("zantrove-desktop") && w.width < 64);
  }, { timeoutMs: 30000 });
}

export async function clickAt(session, x, y, button = "1") {
  await xdotool(session.display, "mousemove", String(x), String(y), "click", button);
}

// Opens the tray menu with a right click on the icon; answers the menu's window (the program's window that is shown
// after the click and was not before, other than the 400 px wide dashboard).
export async function openTrayMenu(session, icon) {
  const viewable = async () => {
    const ids = [];
    for (const w of await xWindows(session.display)) {
      if (w.class.includes("zantrove-desktop") && (await mapState(session.display, w.id)) === "IsViewable") ids.push(w);
    }
    return ids;
  };
  const before = new Set((await viewable()).map((w) => w.id));
  await clickAt(session, icon.x + (icon.width >> 1), icon.y + (icon.height >> 1), "3");
  return waitFor("the tray menu", async () =>
    (await viewable()).find((w) => !before.has(w.id) && w.id !== icon.id && w.width !== 400),
    { timeoutMs: 15000 },
  );
}
