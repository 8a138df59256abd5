// The Live and Agents tabs in the built page, fed by the mock bridge.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { activityEvent, makeSnapshot, workspaceView } from "../../src/testing/fixtures";
import { agent, exchange, exchangeItem, failedPing, runtime } from "../../src/testing/liveFixtures";
import { dueTimers, openPage, startHarness, type Harness, type Response } from "./harness";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const T0 = Date.UTC(2026, 11, 17, 9, 0, 0);

describe("without a workspace", () => {
  const signedOut = makeSnapshot({
    account: { user: null, error: "Sign in again." },
    workspace: { available: false, selectedId: null, current: null, memberships: [] },
    agentsCursor: "page-2",
    agents: [agent("a1", "planner", runtime("working"))],
    activity: [exchangeItem(exchange("x1", "planner", "builder", "started", T0))],
  });
  it.each<[string, Response]>([
    ["before the first snapshot", { hold: true }],
    ["while nobody is signed in", { result: signedOut }],
  ])("Live and Agents ask for one %s", async (_, response) => {
    const { page, mock, close } = await openPage(harness, { clockAt: T0, responses: { desktop_snapshot: response } });
    await expect.poll(async () => (await mock.calls("desktop_snapshot")).length).toBe(1);
    for (const tab of ["live", "agents"]) {
      await page.click(`#tab-${tab}`);
      expect(await page.locator(`#panel-${tab}`).textContent()).toBe("Sign in and choose a workspace first.");
      expect(await page.locator(`#panel-${tab} button`).count()).toBe(0);
    }
    await close();
  });
});

describe("Agents tab", () => {
  const agents = [
    agent("a1", "idle one", runtime("idle", { cwd: "/src/app" })),
    agent("a2", "Beta", runtime("working", { currentWork: "Fixing the build", cwd: "/src/app" })),
    agent("a3", "<img src=x onerror=alert(1)>", null, "Reviews pull requests"),
    agent("a4", "alpha", runtime("working", { currentWork: "Writing docs" })),
    agent("a5", "broken", runtime("error")),
  ];

  it("orders the rows, pages on and back, and returns to the first page of another workspace", async () => {
    const { page, mock, close } = await openPage(harness, {
      clockAt: T0,
      responses: { desktop_snapshot: { result: makeSnapshot({ agents, agentsCursor: "page-2" }) } },
    });
    await page.click("#tab-agents");
    const rows = page.locator(".agents li");
    await expect.poll(() => rows.count()).toBe(5);
    const read = () =>
      rows.evaluateAll((items) =>
        items.map((li) => [li.querySelector(".dot")?.className, li.querySelector(".name")?.textContent, li.querySelector(".work")?.textContent]),
      );
    expect(await read()).toEqual([
      ["dot is-ok", "alpha", "Writing docs"],
      ["dot is-ok", "Beta", "Fixing the build · /src/app"],
      ["dot", "idle one", "idle · /src/app"],
      ["dot is-alert", "broken", "error"],
      ["dot is-off", "<img src=x onerror=alert(1)>", "Reviews pull requests"],
    ]);
    expect(await page.locator("#panel-agents img").count()).toBe(0);
    expect(await page.locator(".agents li .name").first().getAttribute("title")).toBe("alpha");
    expect(await page.locator("#panel-agents .actions button").allTextContents()).toEqual(["Next page"]);

    // An empty later page: only the way back.
    await mock.set("desktop_snapshot", { result: makeSnapshot({ agents: [], agentsCursor: null }) });
    await page.getByRole("button", { name: "Next page" }).click();
    await expect.poll(async () => (await dueTimers(page), page.locator("#panel-agents p.mute").textContent())).toBe(
      "No active agents on this page.",
    );
    expect((await mock.calls("desktop_snapshot")).at(-1)?.args).toEqual({ agentCursor: "page-2" });
    expect(await page.locator("#panel-agents .actions button").allTextContents()).toEqual(["First page"]);

    // Another workspace is selected meanwhile: its first page, without "First page".
    const other = workspaceView("ws-2", "Ops");
    await mock.set("desktop_snapshot", {
      result: makeSnapshot({ workspace: { selectedId: "ws-2", current: other, memberships: [other] }, agents, agentsCursor: "next" }),
    });
    await page.clock.runFor(3000);
    await expect.poll(async () => (await dueTimers(page), (await mock.calls("desktop_snapshot")).at(-1)?.args)).toEqual({
      agentCursor: null,
    });
    await expect.poll(() => page.locator("#panel-agents .actions button").allTextContents()).toEqual(["Next page"]);
    expect(await rows.count()).toBe(5);
    await close();
  });
});

describe("Live tab", () => {
  const links = [
    exchange("x2", "planner", "builder", "completed", T0 - 65_000),
    exchange("x1", "<b>reviewer</b>", "planner", "failed", T0 - 120_000, { error: "<i>peer gone</i>" }),
  ];
  const snapshot = makeSnapshot({
    activity: links.map(exchangeItem),
    failedPings: [failedPing("p1", { createdAt: T0 - 30_000 }), failedPing("p2", { createdAt: T0 - 90_000, message: "second" })],
  });

  it("draws the snapshot's exchanges and the pushed ones, newest first, as text", async () => {
    const { page, mock, close } = await openPage(harness, { clockAt: T0, responses: { desktop_snapshot: { result: snapshot } } });
    const graph = page.getByRole("img", { name: "Recent communication between 3 agents" });
    await expect.poll(() => graph.count()).toBe(1);
    expect(await page.locator(".communication-time").allTextContents()).toEqual(["1m ago", "2m ago"]);
    expect(await page.locator(".network-traffic title").allTextContents()).toEqual([
      "planner → builder: 1 exchange",
      "<b>reviewer</b> → planner: 1 exchange",
    ]);
    expect(await page.locator("#panel-live b, #panel-live i").count()).toBe(0);
    await page.locator(".communication.is-failed > summary").click();
    expect(await page.locator(".communication-error").textContent()).toBe("<i>peer gone</i>");

    await mock.emit("activity", activityEvent("x3", T0, "started", { actor: { name: "builder", threadId: "claude:9" } }));
    await expect.poll(() => page.locator(".communication").count()).toBe(3);
    expect(await page.locator(".communication").first().getAttribute("class")).toBe("communication is-started");
    expect(await page.locator(".network-node.is-started .endpoint-name").allTextContents()).toEqual(["builder"]);
    expect(await page.locator(".network-node.is-started .node-icon").getAttribute("aria-label")).toBe("Claude");
    // The failed exchange stays open while it stays listed; ages move with the clock.
    expect(await page.locator(".communication.is-failed").getAttribute("open")).toBe("");
    await page.clock.runFor(5000);
    await expect.poll(() => page.locator(".communication-time").first().textContent()).toBe("5s ago");
    await close();
  });

  it("stops its clock while the page is hidden and catches up once it is shown", async () => {
    const { page, mock, close } = await openPage(harness, { clockAt: T0, responses: { desktop_snapshot: { result: snapshot } } });
    await mock.emit("activity", activityEvent("x3", T0, "started"));
    const newest = page.locator(".communication-time").first();
    await expect.poll(() => page.locator(".communication").count()).toBe(3);
    const shown = await newest.textContent();
    const visibility = (state: "hidden" | "visible") =>
      page.evaluate((s) => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => s });
        Object.defineProperty(document, "hidden", { configurable: true, get: () => s === "hidden" });
        document.dispatchEvent(new Event("visibilitychange"));
      }, state);

    await visibility("hidden");
    // Two snapshots come in meanwhile; the ages stay where they were.
    await page.clock.runFor(7000);
    await expect.poll(async () => (await mock.calls("desktop_snapshot")).length).toBe(3);
    expect(await newest.textContent()).toBe(shown);
    await visibility("visible");
    await expect.poll(() => newest.textContent()).toBe("7s ago");
    await page.clock.runFor(1000);
    await expect.poll(() => newest.textContent()).toBe("8s ago");
    await close();
  });

  it("keeps a dismissal across a reload of the page", async () => {
    const { page, close } = await openPage(harness, { clockAt: T0, responses: { desktop_snapshot: { result: snapshot } } });
    const summary = page.locator(".failed-messages > summary");
    await expect.poll(() => summary.textContent()).toBe("2 messages need attention");
    await summary.click();
    expect(await page.locator(".failed-message-time").allTextContents()).toEqual(["30s ago", "2m ago"]);
    await page.getByRole("button", { name: "Dismiss message from planner to builder" }).first().click();
    expect(await summary.textContent()).toBe("1 message needs attention");
    expect(await page.evaluate(() => localStorage.getItem("zantrove:dismissed-messages:user-1:ws-1"))).toBe('["p1"]');

    await page.reload();
    await page.waitForFunction(() => (window as any).__mock.listens.length > 0);
    await page.clock.runFor(0);
    await expect.poll(() => summary.textContent()).toBe("1 message needs attention");
    await summary.click();
    expect(await page.locator(".failed-message-body").allTextContents()).toEqual(["second"]);
    await close();
  });

  it.each([
    ["no-preference", { dash: "24px, 76px", animation: "flow", opacity: "1" }],
    ["reduce", { dash: "none", animation: "none", opacity: "1" }],
  ] as const)("draws started flows with motion preference %s", async (reducedMotion, expected) => {
    const started = makeSnapshot({ activity: [exchangeItem(exchange("x1", "a", "b", "started", T0))] });
    const { page, close } = await openPage(harness, { clockAt: T0, reducedMotion, responses: { desktop_snapshot: { result: started } } });
    await expect.poll(() => page.locator(".network-traffic.is-started").count()).toBe(1);
    const flows = await page.locator(".is-started .connection-flow").evaluateAll((paths) =>
      paths.map((path) => {
        const style = getComputedStyle(path);
        return { dash: style.strokeDasharray, animation: style.animationName, opacity: style.opacity };
      }),
    );
    expect(flows).toEqual([expected, expected]);
    await close();
  });
});
