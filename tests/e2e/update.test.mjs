// The desktop updating itself, in the real program started from an installation ({root}/current → versions/0.14.0)
// with the update-feed double running as a program: the release 0.15.0, whose package carries the real program built
// as 0.15.0, is downloaded and offered; the tray's offer installs it and restarts into it (start at login starts it
// through current as well); Quit installs it and ends; a package tampered with after signing is refused and changes
// nothing.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  chmodSync,
  existsSync,
  linkSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  realpathSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import {
  attach,
  clickAt,
  daemonDouble,
  desktopBinary,
  openTrayMenu,
  sanitizerReports,
  startDesktop,
  startDouble,
  trayIcon,
  waitFor,
} from "./harness.mjs";

const repository = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
// The program built as release 0.15.0, which the signed package carries.
const nextRelease =
  process.env.ZANTROVE_NEXT_RELEASE_BIN ?? join(repository, "build/test/tests/e2e/next-release/zantrove-desktop");

// An installation of 0.14.0: versions/0.14.0 holds the program and the daemon double as its bundled tool (hard links,
// so in the build folder), and current links to it. The program is started from current by a launcher that records
// its exit code in {root}/exit-code and then keeps the private session (bus and keyring) for a program that the first
// one restarted.
function installation() {
  const root = realpathSync(mkdtempSync(join(dirname(desktopBinary), "../e2e-update-")));
  const folder = join(root, "versions/0.14.0");
  mkdirSync(folder, { recursive: true });
  linkSync(desktopBinary, join(folder, "zantrove-desktop"));
  linkSync(daemonDouble, join(folder, "zantrove"));
  symlinkSync("versions/0.14.0", join(root, "current"));
  const launcher = join(root, "launch");
  writeFileSync(
    launcher,
    `#!/bin/sh\n'${root}/current/zantrove-desktop' "$@"\necho $? > '${root}/exit-code'\nexec sleep 600\n`,
  );
  chmodSync(launcher, 0o755);
  return root;
}

// The exit code of the program that the launcher started, once it has ended.
const exitCode = (root) => {
  const file = join(root, "exit-code");
  return waitFor("the program to end", () => existsSync(file) && readFileSync(file, "utf8").trim());
};

// The processes whose program is the file at `path`.
function processesOf(path) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === path) found.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to look at
    }
  }
  return found;
}

// Ends the process group of a program that the restart started in a session of its own.
async function stopRestarted(pid) {
  const alive = () => {
    try {
      process.kill(-pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  for (const signal of ["SIGTERM", "SIGKILL"]) {
    try {
      process.kill(-pid, signal);
    } catch {
      return;
    }
    const deadline = Date.now() + 10000;
    while (alive() && Date.now() < deadline) await new Promise((done) => setTimeout(done, 100));
  }
}

const snapshot = (page) => page.evaluate(() => window.__zantrove.invoke("desktop_snapshot", {}));

// The feed double announcing 0.15.0, serving its package as `serving` says; answers the settings that point the
// program at it.
async function feed(scratch, name, serving) {
  const double = await startDouble(
    "update_feed/update-feed-double",
    ["--key", join(scratch, `${name}-key`), "--version", "0.15.0", "--desktop", nextRelease, "--serving", serving],
    { lines: 2, errorLog: join(scratch, `${name}.log`) },
  );
  return {
    stop: double.stop,
    env: { ZANTROVE_DEV_UPDATE_FEED_URL: double.output[0], ZANTROVE_DEV_UPDATE_PUBKEY: double.output[1] },
  };
}

describe("the desktop updates itself", { timeout: 240000 }, () => {
  let scratch;
  let signed;
  let tampered;
  const roots = [];
  const sessions = [];
  const restarted = [];

  // Starts 0.14.0 from a new installation with the feed's settings; answers the installation, the session and its page
  // once the page's update status shows the outcome of the first attempt (15 s after set-up).
  async function startInstalled(settings) {
    const root = installation();
    roots.push(root);
    const session = await startDesktop({ program: join(root, "launch"), env: settings.env });
    sessions.push(session);
    const { update } = await waitFor(
      "the first update attempt",
      async () => {
        const taken = await snapshot(session.page);
        return (taken.update.ready || taken.update.error) && taken;
      },
      { timeoutMs: 60000, intervalMs: 1000 },
    );
    return { root, session, page: session.page, update };
  }

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), "zantrove-e2e-update-"));
    signed = await feed(scratch, "signed", "signed");
    tampered = await feed(scratch, "tampered", "tampered");
  });

  after(async () => {
    for (const pid of restarted) await stopRestarted(pid);
    for (const session of sessions) await session.stop();
    await signed?.stop();
    await tampered?.stop();
    for (const root of roots) rmSync(root, { recursive: true, force: true });
    if (process.env.ZANTROVE_E2E_KEEP === "1") console.log(`kept ${scratch}`);
    else if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  let plainMenuHeight;

  test("a package tampered with after signing is refused: nothing is installed, the program runs on", async () => {
    const { root, session, page, update } = await startInstalled(tampered);
    assert.deepEqual(update, {
      ready: null,
      error: "The update download failed.: The package signature does not verify against the update key.",
    });
    assert.equal(readlinkSync(join(root, "current")), "versions/0.14.0");
    assert.deepEqual(readdirSync(join(root, "versions")), ["0.14.0"]);
    assert.equal((await snapshot(page)).appVersion, "0.14.0");

    // No offer in the tray: Open zantrove, Export logs…, a separator, Quit zantrove.
    const menu = await openTrayMenu(session, await trayIcon(session));
    plainMenuHeight = menu.height;
    await clickAt(session, menu.x + 20, menu.y + menu.height - 12);
    assert.equal(await exitCode(root), "0");
    assert.equal(readlinkSync(join(root, "current")), "versions/0.14.0");
    assert.deepEqual(readdirSync(join(root, "versions")), ["0.14.0"]);
    assert.deepEqual(sanitizerReports(session), []);
  });

  test("the tray's offer installs 0.15.0 and restarts into it through the current link", async () => {
    const { root, session, page, update } = await startInstalled(signed);
    assert.deepEqual(update, { ready: "0.15.0", error: null });

    // Start at login starts the installation through current too, not the release running now.
    await page.evaluate(() => window.__zantrove.invoke("set_autostart", { enabled: true }));
    const entry = readFileSync(join(session.home, ".config/autostart/dev.zantrove.desktop.desktop"), "utf8");
    const exec = entry.split("\n").find((line) => line.startsWith("Exec="));
    assert.equal(exec, `Exec=${root}/current/zantrove-desktop --hidden`);
    await waitFor("the page's update banner", async () =>
      (await page.locator(".update-banner p").textContent()) === "Update v0.15.0 is downloaded and verified.",
    );

    // One offer, first in the menu and followed by a separator: two rows more than the plain menu.
    const icon = await trayIcon(session);
    const menu = await openTrayMenu(session, icon);
    assert.ok(menu.height > plainMenuHeight, `${menu.height} > ${plainMenuHeight}`);
    await clickAt(session, menu.x + 20, menu.y + 12);
    assert.equal(await exitCode(root), "0");
    assert.equal(readlinkSync(join(root, "current")), "versions/0.15.0");
    assert.deepEqual(readdirSync(join(root, "versions")).sort(), ["0.14.0", "0.15.0"]);

    // The program that run-after-exit started is the one of versions/0.15.0, and its page says so.
    const program = join(root, "versions/0.15.0/zantrove-desktop");
    const [pid] = await waitFor("the restarted program", () => {
      const found = processesOf(program);
      return found.length > 0 && found;
    });
    restarted.push(pid);
    const newPage = await waitFor("the restarted program's page", () => attach(session), { intervalMs: 1000 });
    assert.equal((await snapshot(newPage)).appVersion, "0.15.0");
    await waitFor("the new version in the footer", async () =>
      (await newPage.locator(".app-footer").textContent()) === "v0.15.0",
    );
    assert.deepEqual(sanitizerReports(session), []);
    await stopRestarted(pid);
  });

  test("Quit installs the waiting 0.15.0 and ends with code 0", async () => {
    const { root, session, update } = await startInstalled(signed);
    assert.deepEqual(update, { ready: "0.15.0", error: null });
    const icon = await trayIcon(session);
    const menu = await openTrayMenu(session, icon);
    await clickAt(session, menu.x + 20, menu.y + menu.height - 12);
    assert.equal(await exitCode(root), "0");
    assert.equal(readlinkSync(join(root, "current")), "versions/0.15.0");
    assert.deepEqual(readdirSync(join(root, "versions")).sort(), ["0.14.0", "0.15.0"]);
    const version = (program) => execFileSync(join(root, "current", program), ["--version"], { encoding: "utf8" });
    assert.equal(version("zantrove-desktop"), "zantrove-desktop 0.15.0\n");
    assert.equal(version("zantrove"), "zantrove 0.15.0\n");
    assert.deepEqual(sanitizerReports(session), []);
  });
});
