// The real program as a tray-resident shell under Xvfb with a tray host: the dashboard beneath the tray icon, the
// tray's clicks and menu, focus, input to the shown page, a renderer that ends while shown, and failed start-ups.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import {
  clickAt,
  daemonDouble,
  descendantPids,
  killRenderers,
  mapState,
  openTrayMenu,
  sanitizerReports,
  startDesktop,
  storeSignIn,
  trayIcon,
  waitFor,
  xdotool,
  xWindows,
} from "./harness.mjs";

async function mainWindow(session) {
  const windows = await xWindows(session.display);
  return windows.find((w) => w.name === "Zantrove" && w.width === 400 && w.height === 640);
}

const shown = async (session) => (await mapState(session.display, (await mainWindow(session)).id)) === "IsViewable";

describe("the shell", { timeout: 240000 }, () => {
  let session;
  let page;

  before(async () => {
    session = await startDesktop();
    page = session.page;
  });

  after(async () => {
    await session?.stop();
  });

  test("without --hidden the dashboard opens beneath the tray icon", async () => {
    await waitFor("the dashboard to show", () => shown(session), { timeoutMs: 30000 });
    // Beneath the panel of the tray host, which is still settling the icon's size; the exact place is checked once
    // it has (below).
    const main = await mainWindow(session);
    assert.ok(main.y > 6 && main.y < 64, JSON.stringify(main));
  });

  test("with nobody signed in the start-up task starts no daemon", async () => {
    // The start-up task has reconciled once the controller logged its outcome, or after a while.
    await new Promise((done) => setTimeout(done, 2000));
    assert.deepEqual(await descendantPids(session, (args) => args.includes("daemon")), []);
  });

  test("the shown page takes typed keys and scrolling; the zoom keys and Ctrl+wheel do not zoom it", async () => {
    await page.evaluate(() => {
      window.__keys = [];
      window.__wheels = 0;
      document.addEventListener("keydown", (event) => window.__keys.push(event.key));
      document.addEventListener("wheel", () => ++window.__wheels);
    });
    const main = await mainWindow(session);
    await clickAt(session, main.x + 200, main.y + 320);
    await xdotool(session.display, "type", "--delay", "50", "zan");
    await xdotool(session.display, "key", "ctrl+plus", "ctrl+equal", "ctrl+minus");
    await clickAt(session, main.x + 200, main.y + 320, "5");
    await xdotool(session.display, "keydown", "ctrl", "click", "4", "keyup", "ctrl");
    await waitFor("the keys in the page", () => page.evaluate(() => window.__keys.join(",").includes("z,a,n")));
    await waitFor("the wheel in the page", () => page.evaluate(() => window.__wheels >= 1));
    await new Promise((done) => setTimeout(done, 500));
    assert.equal(await page.evaluate(() => window.devicePixelRatio), 1);
    assert.ok(await shown(session));
    assert.deepEqual(sanitizerReports(session), []);
  });

  test("a renderer that ends while the dashboard is shown comes back working", async () => {
    page = await killRenderers(session);
    assert.ok(await shown(session));
    const main = await mainWindow(session);
    await clickAt(session, main.x + 200, main.y + 320);
    await page.evaluate(() => {
      window.__keys = [];
      document.addEventListener("keydown", (event) => window.__keys.push(event.key));
    });
    await xdotool(session.display, "type", "--delay", "50", "ok");
    await waitFor("the keys in the new page", () => page.evaluate(() => window.__keys.join(",") === "o,k"));
    assert.deepEqual(sanitizerReports(session), []);
  });

  test("losing the focus folds the dashboard away; the tray icon's left click toggles it", async () => {
    // Another window takes the focus (there is no window manager to give it on a click).
    const panel = (await xWindows(session.display)).find((w) => w.class.includes('"panel"'));
    await xdotool(session.display, "windowfocus", panel.id);
    await waitFor("the dashboard to fold away", async () => !(await shown(session)), { timeoutMs: 15000 });
    const icon = await trayIcon(session);
    // Well after the fold-away: the click opens it.
    await new Promise((done) => setTimeout(done, 400));
    await clickAt(session, icon.x + (icon.width >> 1), icon.y + (icon.height >> 1));
    await waitFor("the dashboard to open", () => shown(session), { timeoutMs: 15000 });
    // Centred on the icon, kept inside the 1280 px wide screen, 6 px beneath the icon.
    const main = await mainWindow(session);
    assert.equal(main.x, Math.min(Math.round(icon.x + icon.width / 2 - 200), 1280 - 400));
    assert.equal(main.y, icon.y + icon.height + 6);
    // A click on the icon while it is open closes it.
    await new Promise((done) => setTimeout(done, 400));
    await clickAt(session, icon.x + (icon.width >> 1), icon.y + (icon.height >> 1));
    await waitFor("the dashboard to close", async () => !(await shown(session)), { timeoutMs: 15000 });
  });

  test("Open zantrove in the tray menu shows the dashboard; Quit zantrove ends the program with code 0", async () => {
    const icon = await trayIcon(session);
    // The items: Open zantrove, Export logs…, a separator, Quit zantrove; the first is near the top edge.
    let menu = await openTrayMenu(session, icon);
    await clickAt(session, menu.x + 20, menu.y + 12);
    await waitFor("the dashboard to open", () => shown(session), { timeoutMs: 15000 });
    menu = await openTrayMenu(session, icon);
    await clickAt(session, menu.x + 20, menu.y + menu.height - 12);
    const { code } = await Promise.race([
      session.app.exited,
      new Promise((_, fail) => setTimeout(() => fail(new Error("the program did not end")), 30000)),
    ]);
    assert.equal(code, 0);
    assert.deepEqual(sanitizerReports(session), []);
  });
});

describe("start-up failures end the program with code 101", { timeout: 240000 }, () => {
  const failed = async (options) => {
    const session = await startDesktop({ args: ["--hidden"], untilExit: true, ...options });
    try {
      return session.exit;
    } finally {
      await session.stop();
    }
  };

  test("an animation image that does not decode", async () => {
    const folder = mkdtempSync(join(tmpdir(), "zantrove-e2e-images-"));
    try {
      for (const letter of "abcdefg") writeFileSync(join(folder, `tray-${letter}.png`), letter === "d" ? "not a png" : "");
      const { code, output } = await failed({ env: { ZANTROVE_DEV_TRAY_IMAGES_DIR: folder } });
      assert.equal(code, 101);
      assert.match(output, /zantrove desktop set-up failed: The image could not be decoded: /);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });

  test("a configuration that cannot be built", async () => {
    const { code, output } = await failed({ env: { ZANTROVE_DEV_WORKOS_BASE_URL: "nonsense" } });
    assert.equal(code, 101);
    assert.match(output, /zantrove desktop could not create its generated application context: The address has no scheme\./);
  });

  test("a state folder that cannot be made", async () => {
    const home = mkdtempSync(join(tmpdir(), "zantrove-e2e-home-"));
    try {
      mkdirSync(join(home, ".local"), { recursive: true });
      writeFileSync(join(home, ".local/state"), "a file where the folder goes");
      const { code, output } = await failed({ home });
      assert.equal(code, 101);
      assert.match(output, /zantrove desktop set-up failed: /);
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });
});

describe("a returning user", { timeout: 120000 }, () => {
  test("with a recorded tool, a stored sign-in and a workspace, the start-up task brings the daemon up", async () => {
    const home = mkdtempSync(join(tmpdir(), "zantrove-e2e-home-"));
    let session;
    let daemon;
    try {
      const state = join(home, ".local/state/zantrove");
      mkdirSync(state, { recursive: true, mode: 0o700 });
      const tool = join(home, ".local/bin/zantrove");
      mkdirSync(dirname(tool), { recursive: true });
      copyFileSync(daemonDouble, tool);
      chmodSync(tool, 0o755);
      writeFileSync(join(state, "installation.toml"), `cli_path = ${JSON.stringify(tool)}\n`);
      writeFileSync(join(state, "session.toml"), 'workspaceId = "ws_1"\n');
      storeSignIn(home, "rt_returning");

      session = await startDesktop({ home, args: ["--hidden"] });
      const isDaemon = (args) => args[0] === tool && args.includes("daemon");
      [daemon] = await waitFor("the daemon started from the recorded tool", async () => {
        const pids = await descendantPids(session, isDaemon);
        return pids.length > 0 ? pids : undefined;
      }, { timeoutMs: 30000 });
    } finally {
      await session?.stop();
      if (daemon) {
        try {
          process.kill(daemon, "SIGKILL");
        } catch {
          // already gone
        }
      }
      rmSync(home, { recursive: true, force: true });
    }
  });
});
