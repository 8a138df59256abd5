// The real program under Xvfb: the page from the embedded table, the command bridge, the page's policy and
// permissions, window "main" and the tray icon.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { killRenderers, mapState, sanitizerReports, startDesktop, waitFor, xdotool, xprop, xWindows } from "./harness.mjs";

// A web server on the loopback that records what reaches it.
async function recordingServer(body) {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    response.writeHead(200, { "content-type": "text/html" });
    response.end(body);
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address();
  return { origin: `http://127.0.0.1:${port}`, requests, close: () => new Promise((done) => server.close(done)) };
}

describe("zantrove-desktop", { timeout: 240000 }, () => {
  let session;
  let page;
  let elsewhere; // an origin the window must never show
  let foreign; // an origin test builds may show, to try the bridge from another origin

  before(async () => {
    elsewhere = await recordingServer("<html><body>elsewhere</body></html>");
    foreign = await recordingServer("<!doctype html><html><head><title>foreign</title></head><body></body></html>");
    session = await startDesktop({ args: ["--hidden"], env: { ZANTROVE_DEV_EXTRA_PAGE_ORIGIN: foreign.origin } });
    page = session.page;
  });

  after(async () => {
    await session?.stop();
    await elsewhere?.close();
    await foreign?.close();
  });

  test("the page loads from the embedded table under the policy", async () => {
    assert.equal(page.url(), "zantrove://app/index.html");
    assert.equal(await page.title(), "zantrove");
    const head = await page.evaluate(() => ({
      policy: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content,
      module: document.querySelector('script[type="module"]')?.getAttribute("src"),
      rendered: document.getElementById("root")?.childElementCount,
    }));
    assert.match(head.policy, /^default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; connect-src https?:\/\/[^ ;]+; script-src 'self'$/);
    assert.match(head.module, /^\/assets\/index-[\w-]+\.js$/);
    // The module script ran: the page rendered into #root.
    await waitFor("the page to render", () => page.evaluate(() => document.getElementById("root").childElementCount > 0), { timeoutMs: 30000 });
  });

  test("a command resolves with its result through the bridge", async () => {
    const result = await page.evaluate(() => window.__zantrove.invoke("desktop_snapshot", { agentCursor: null }));
    assert.deepEqual(Object.keys(result), [
      "appVersion", "configPath", "autostart", "policy", "account", "workspace", "daemon", "setup", "agents",
      "agentsCursor", "failedPings", "activity", "update",
    ]);
    assert.equal(result.appVersion, "0.14.0");
    assert.equal(result.configPath, join(session.home, ".local/state/zantrove/config.toml"));
    assert.deepEqual(result.account, { configured: true, user: null, error: null });
    assert.deepEqual(result.workspace, { available: false, selectedId: null, current: null, memberships: [], error: null });
  });

  // The frame as the real shell's answers make it: nobody signed in on a fresh home, so the setup wizard.
  test("the page shows the real shell's status and frame", async () => {
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    await page.reload();
    await waitFor("the first snapshot", async () => (await page.locator(".app-footer").textContent()) === "v0.14.0", { timeoutMs: 30000 });
    assert.equal(await page.locator("#wizard-title").textContent(), "Set up zantrove");
    assert.equal(await page.getByText("Status refresh failed", { exact: false }).count(), 0);
    assert.deepEqual(errors, []);
  });

  test("a failing command rejects with its CommandError", async () => {
    // A response policy file that is not TOML fails the snapshot.
    const policy = join(session.home, ".local/state/zantrove/config.toml");
    mkdirSync(join(session.home, ".local/state/zantrove"), { recursive: true });
    writeFileSync(policy, "read_only = [\n");
    try {
      const error = await page.evaluate(() => window.__zantrove.invoke("desktop_snapshot", {}).then(() => "resolved", (e) => e));
      assert.deepEqual(Object.keys(error), ["operation", "message", "retryable"]);
      assert.equal(error.operation, "desktop_snapshot");
      assert.ok(error.message.startsWith(`Failed to parse zantrove policy file ${policy} as TOML.: `), error.message);
      assert.equal(error.retryable, false);
    } finally {
      rmSync(policy, { force: true });
    }
  });

  test("built-in operations follow the page permissions; other failures are texts", async () => {
    const outcome = (name, args) =>
      page.evaluate(([n, a]) => window.__zantrove.invoke(n, a).then((v) => ({ resolved: v }), (e) => ({ rejected: e })), [name, args]);
    assert.deepEqual(await outcome("plugin:dialog|message", {}), { rejected: "Command plugin:dialog|message not allowed by ACL" });
    assert.deepEqual(await outcome("plugin:window|set_size", {}), { rejected: "Command plugin:window|set_size not allowed by ACL" });
    assert.deepEqual(await outcome("Desktop_snapshot", {}), { rejected: "Command Desktop_snapshot not found" });
    assert.deepEqual(await outcome("desktop_snapshot", [1]), {
      rejected: "invalid args for command desktop_snapshot: the arguments must be a JSON object",
    });
    const unlistened = await page.evaluate(async () => {
      const unlisten = await window.__zantrove.listen("activity", () => {});
      await unlisten();
      return "ok";
    });
    assert.equal(unlistened, "ok");
  });

  test("binding failures are texts; commands fail with CommandError objects", async () => {
    const outcome = (name, args) =>
      page.evaluate(([n, a]) => window.__zantrove.invoke(n, a).then((v) => ({ resolved: v }), (e) => ({ rejected: e })), [name, args]);
    assert.deepEqual(await outcome("select_workspace", {}), {
      rejected: "invalid args `workspaceId` for command `select_workspace`: missing required key workspaceId",
    });
    assert.deepEqual(await outcome("quit_after_uninstall", {}), {
      rejected: { operation: "quit_after_uninstall", message: "No completed uninstall report is available.", retryable: false },
    });
  });

  test("listeners hear the events sent to the page until they unlisten", async () => {
    const heard = await page.evaluate(async () => {
      const heard = [];
      const unlisten = await window.__zantrove.listen("probe", (payload) => heard.push(payload));
      await window.__zantrove.listen("other", (payload) => heard.push({ other: payload }));
      await window.__zantrove.invoke("plugin:event|emit", { event: "probe", payload: { n: 1, text: "a\u2014b" } });
      await new Promise((done) => setTimeout(done, 300));
      await unlisten();
      await window.__zantrove.invoke("plugin:event|emit", { event: "probe", payload: { n: 2 } });
      await new Promise((done) => setTimeout(done, 300));
      return heard;
    });
    assert.deepEqual(heard, [{ n: 1, text: "a\u2014b" }]);
  });

  test("calls made while the channel starts wait for it", async () => {
    // A call made as soon as the bridge script has run, before QWebChannel has connected.
    await page.addInitScript(() => {
      new MutationObserver((records, observer) => {
        for (const record of records) {
          for (const node of record.addedNodes) {
            if (node.tagName !== "SCRIPT" || !node.src.endsWith("/__zantrove/bridge.js")) continue;
            observer.disconnect();
            node.addEventListener("load", () => {
              window.__early = window.__zantrove.invoke("desktop_snapshot", {});
            });
          }
        }
      }).observe(document, { childList: true, subtree: true });
    });
    await page.reload();
    const early = await page.evaluate(() => window.__early);
    assert.equal(early.appVersion, "0.14.0");
  });

  test("the team-management chunk and its style sheet load and run in the web view", async () => {
    // The widget's libraries come from npm; the page tests check them against Chromium 102's script API, this
    // runs the chunk in the real engine.
    const manifest = JSON.parse(readFileSync(new URL("../../desktop/frontend/dist/.vite/manifest.json", import.meta.url)));
    const chunk = manifest["src/workspace-management.tsx"];
    const result = await page.evaluate(async ({ script, style }) => {
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
      const link = document.createElement("link");
      link.rel = "stylesheet";
      link.href = style;
      const loaded = new Promise((done) => {
        link.onload = () => done(link.sheet.cssRules.length);
        link.onerror = () => done(-1);
      });
      document.head.appendChild(link);
      const rules = await loaded;
      link.remove();
      const module = await import(script).then((m) => typeof m.WorkspaceManagement, (e) => `failed: ${e}`);
      return { rules, module, violations };
    }, { script: `/${chunk.file}`, style: `/${chunk.css[0]}` });
    assert.equal(result.module, "function");
    assert.ok(result.rules > 1000, `the widget's style sheet has ${result.rules} rules`);
    assert.deepEqual(result.violations, []);
  });

  test("the policy refuses inline scripts and other origins, and allows inline styles", async () => {
    const result = await page.evaluate(async (other) => {
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true;";
      document.head.appendChild(script);
      const style = document.createElement("style");
      style.textContent = "#__probe { width: 17px; }";
      document.head.appendChild(style);
      const probe = document.createElement("div");
      probe.id = "__probe";
      document.body.appendChild(probe);
      const connected = await new Promise((done) => {
        const request = new XMLHttpRequest();
        request.onload = () => done(true);
        request.onerror = () => done(false);
        try {
          request.open("GET", other + "/data.json");
          request.send();
        } catch {
          done(false);
        }
      });
      await new Promise((done) => setTimeout(done, 200));
      return { inlineRan: window.__inlineRan === true, width: getComputedStyle(probe).width, connected, violations };
    }, elsewhere.origin);
    assert.equal(result.inlineRan, false);
    assert.equal(result.width, "17px");
    assert.equal(result.connected, false);
    assert.ok(result.violations.some((d) => d.startsWith("script-src")), JSON.stringify(result.violations));
    assert.ok(result.violations.some((d) => d.startsWith("connect-src")), JSON.stringify(result.violations));
    assert.deepEqual(elsewhere.requests, []);
  });

  test("the window does not navigate to another origin", async () => {
    // Navigate from a task of the page's own, as a link or script of the page would.
    await page.evaluate((other) => {
      setTimeout(() => {
        location.href = other + "/away";
      }, 0);
    }, elsewhere.origin);
    await new Promise((done) => setTimeout(done, 1500));
    assert.equal(page.url(), "zantrove://app/index.html");
    assert.equal(await page.evaluate(() => typeof window.__zantrove.invoke), "function");
    assert.deepEqual(elsewhere.requests, []);
    assert.equal(session.browser.contexts().flatMap((c) => c.pages()).length, 1);
  });

  test("the main frame does not stay on about:blank", async () => {
    await page.evaluate(() => {
      window.__left = false;
      setTimeout(() => {
        location.href = "about:blank";
      }, 0);
    });
    // A new document of the entry page has no __left.
    await waitFor("the entry page again", async () => {
      if (page.url() !== "zantrove://app/index.html") return false;
      return page.evaluate(() => window.__left === undefined && typeof window.__zantrove?.invoke === "function");
    }, { timeoutMs: 30000 });
    await page.waitForLoadState("load");
    assert.equal((await page.evaluate(() => window.__zantrove.invoke("desktop_snapshot", {}))).appVersion, "0.14.0");
  });

  test("lone surrogates in arguments reach the native side as U+FFFD", async () => {
    const answer = await page.evaluate(() =>
      window.__zantrove.invoke("client_log", {
        record: { level: 3, msg: "lone \uD800 high, lone \uDC00 low, pair \uD83D\uDE00", scope: "e2e-surrogate" },
      }),
    );
    assert.equal(answer, null);
    const log = join(session.home, ".local/state/zantrove/logs/desktop.jsonl");
    const record = await waitFor("the page's record in the log", () =>
      readFileSync(log, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((line) => JSON.parse(line))
        .find((entry) => entry.scope === "e2e-surrogate"),
    );
    assert.equal(record.msg, "lone \uFFFD high, lone \uFFFD low, pair \uD83D\uDE00");
    // A key is made well-formed too: the call binds and fails only on what the command expects.
    const keyed = await page.evaluate(() =>
      window.__zantrove.invoke("client_log", { ["record\uD800"]: 1 }).then(() => "resolved", (e) => e),
    );
    assert.match(keyed, /^invalid args `record` for command `client_log`: /);
  });

  test("a page whose renderer ends loads again and works", async () => {
    page = await killRenderers(session);
    assert.equal(page.url(), "zantrove://app/index.html");
    assert.equal((await page.evaluate(() => window.__zantrove.invoke("desktop_snapshot", {}))).appVersion, "0.14.0");
    assert.match(readFileSync(session.log, "utf8"), /The page's renderer ended; the page loads again\./);
    assert.deepEqual(sanitizerReports(session), []);
  });

  test("the bridge refuses calls from a page of another origin", async () => {
    await page.goto(`${foreign.origin}/foreign.html`);
    assert.equal(page.url(), `${foreign.origin}/foreign.html`);
    // The page talks to the channel's transport directly: no bridge script is served to other origins.
    const answer = await page.evaluate(
      () =>
        new Promise((done, fail) => {
          if (typeof qt === "undefined") return fail(new Error("no channel transport"));
          const transport = qt.webChannelTransport;
          transport.onmessage = (message) => {
            const data = JSON.parse(message.data);
            if (data.id === 1) {
              const method = data.data.bridge.methods.find(([name]) => name === "invoke");
              transport.send(JSON.stringify({ type: 6, object: "bridge", method: method[1], args: ["desktop_snapshot", "{}"], id: 2 }));
            } else if (data.id === 2) {
              done(data.data);
            }
          };
          transport.send(JSON.stringify({ type: 3, id: 1 }));
        }),
    );
    assert.deepEqual(JSON.parse(answer), { err: "Command desktop_snapshot not allowed from this origin" });
    await page.goto("zantrove://app/");
    assert.equal((await page.evaluate(() => window.__zantrove.invoke("desktop_snapshot", {}))).appVersion, "0.14.0");
  });

  test("window main exists hidden, frameless, fixed in size, above the others and on every workspace", async () => {
    const windows = await xWindows(session.display);
    const main = windows.find((w) => w.name === "Zantrove" && w.width === 400 && w.height === 640);
    assert.ok(main, JSON.stringify(windows));
    assert.equal(await mapState(session.display, main.id), "IsUnMapped");
    const props = await xprop(session.display, main.id);
    const states = /_NET_WM_STATE\(ATOM\) = (.*)/.exec(props)?.[1].split(", ") ?? [];
    for (const state of ["_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"]) {
      assert.ok(states.includes(state), `${state} in ${states}`);
    }
    assert.match(props, /_NET_WM_DESKTOP\(CARDINAL\) = 4294967295/);
    // Motif hints: decorations flag set, no decorations.
    assert.match(props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x\d+, 0x0,/);
    assert.match(props, /program specified minimum size: 400 by 640/);
    assert.match(props, /program specified maximum size: 400 by 640/);
  });

  test("window main carries the product's icon", async () => {
    const main = (await xWindows(session.display)).find((w) => w.name === "Zantrove" && w.width === 400);
    assert.ok(main);
    assert.match(await xprop(session.display, main.id), /_NET_WM_ICON\(CARDINAL\) =/);
  });

  test("the tray icon sits in the tray host and opens its menu on a right click", async () => {
    // The tray host embeds the icon on its own time: a busy machine may still be at it.
    let windows = [];
    const icon = await waitFor("the tray icon in the tray host", async () => {
      windows = await xWindows(session.display);
      const panel = windows.find((w) => w.class.includes('"panel"'));
      if (!panel) return undefined;
      return windows.find((w) => w.depth > panel.depth && w.class.includes("zantrove-desktop") && w.width < 64);
    }, { timeoutMs: 30000 }).catch((error) => assert.fail(`${error.message}: ${JSON.stringify(windows)}`));
    const before = new Set(windows.map((w) => w.id));

    await xdotool(session.display, "mousemove", String(icon.x + (icon.width >> 1)), String(icon.y + (icon.height >> 1)), "click", "3");
    const menu = await waitFor("the tray menu", async () => {
      for (const w of await xWindows(session.display)) {
        if (before.has(w.id) || !w.class.includes("zantrove-desktop")) continue;
        if ((await mapState(session.display, w.id)) === "IsViewable") return w;
      }
    }, { timeoutMs: 15000 });
    // Three items and a separator.
    assert.ok(menu.height >= 50 && menu.width >= 80, JSON.stringify(menu));
    await xdotool(session.display, "key", "Escape");
    await waitFor("the menu to close", async () => (await mapState(session.display, menu.id)) !== "IsViewable", { timeoutMs: 15000 });
  });
});

describe("web storage", { timeout: 240000 }, () => {
  test("the page's local storage outlives a restart", async () => {
    const home = mkdtempSync(join(tmpdir(), "zantrove-e2e-home-"));
    try {
      const first = await startDesktop({ args: ["--hidden"], home });
      try {
        await first.page.evaluate(() => localStorage.setItem("zantrove:dismissed-messages:u:w", '["m1"]'));
      } finally {
        // A termination request ends the program in order, as a session logout does.
        await first.stop();
      }
      const second = await startDesktop({ args: ["--hidden"], home });
      try {
        assert.equal(await second.page.evaluate(() => localStorage.getItem("zantrove:dismissed-messages:u:w")), '["m1"]');
      } finally {
        await second.stop();
      }
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });
});
