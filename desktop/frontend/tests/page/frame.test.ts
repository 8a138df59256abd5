// The frame of the page: start-up, the tabs, the status line, polling and the wizard's modes.
import { inflateSync } from "node:zlib";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { makeSnapshot, workspaceView } from "../../src/testing/fixtures";
import { dueTimers, openPage, startHarness, type Harness } from "./harness";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const T0 = Date.UTC(2026, 11, 17, 9, 0, 0);
const snapshotError = (message: string) => ({
  error: { operation: "desktop_snapshot", message, retryable: false },
});

describe("start-up", () => {
  it("shows the four tabs and Connecting… before the first snapshot", async () => {
    const { page, mock, close } = await openPage(harness, { responses: { desktop_snapshot: { hold: true } } });
    await expect.poll(() => mock.held()).toEqual(["desktop_snapshot"]);
    expect(await page.getByRole("tab").allTextContents()).toEqual(["Live", "Agents", "Workspace", "Setup"]);
    expect(await page.getByRole("tablist").getAttribute("aria-label")).toBe("zantrove");
    expect(await page.getByRole("tab", { selected: true }).getAttribute("id")).toBe("tab-live");
    expect(await page.locator(".status").textContent()).toBe("Connecting…");
    expect(await page.locator(".status .dot").getAttribute("class")).toBe("dot is-off");
    expect(await page.locator(".status-detail").count()).toBe(0);
    expect(await page.locator(".tab-count").count()).toBe(0);
    expect(await page.locator(".app-footer").textContent()).toBe("");
    expect(await page.locator(".app-footer img").getAttribute("alt")).toBe("Zantrove");
    expect((await mock.calls("desktop_snapshot"))[0].args).toEqual({ agentCursor: null });
    await close();
  });

  it("shows the app version in the footer once a snapshot came", async () => {
    const { page, close } = await openPage(harness, { responses: { desktop_snapshot: { result: makeSnapshot() } } });
    await expect.poll(() => page.locator(".app-footer").textContent()).toBe("v0.14.0");
    await close();
  });
});

describe("status line", () => {
  const cases: [string, ReturnType<typeof makeSnapshot>, string, string, string | null][] = [
    ["synced", makeSnapshot(), "is-ok", "Synced", null],
    ["nobody signed in", makeSnapshot({ account: { user: null, error: "Expired." } }), "is-off", "Not signed in", null],
    [
      "no current workspace",
      makeSnapshot({ workspace: { available: false, current: null } }),
      "is-off",
      "No workspace",
      "Choose a workspace in Workspace.",
    ],
    ["setup incomplete", makeSnapshot({ setup: { complete: false } }), "is-alert", "Setup incomplete", "Finish setup in Setup."],
    [
      "one issue with a last sync",
      makeSnapshot({ daemon: { lastSyncAt: T0 - 125_000, errors: ["disk full"] } }),
      "is-alert",
      "1 issue",
      "Last sync 2m ago",
    ],
    [
      "two issues without a last sync",
      makeSnapshot({ daemon: { detail: "Daemon is up.", errors: ["a", "b"] } }),
      "is-alert",
      "2 issues",
      "Daemon is up.",
    ],
    [
      "a starting daemon",
      makeSnapshot({ daemon: { state: "starting", detail: "Starting the daemon." } }),
      "is-off",
      "Starting…",
      "Starting the daemon.",
    ],
  ];
  it.each(cases)("%s", async (_, snapshot, dot, label, detail) => {
    const { page, close } = await openPage(harness, { clockAt: T0, responses: { desktop_snapshot: { result: snapshot } } });
    await expect.poll(() => page.locator(".status").textContent()).toBe(label);
    expect(await page.locator(".status .dot").getAttribute("class")).toBe(`dot ${dot}`);
    expect(await page.locator(".status-detail").allTextContents()).toEqual(detail === null ? [] : [detail]);
    const title = dot === "is-ok" ? snapshot.workspace.current?.name : (detail ?? label);
    expect(await page.locator(".status").getAttribute("title")).toBe(title);
    expect(await page.locator(".status").getAttribute("role")).toBe("status");
    await close();
  });

  it("counts the issues on the Setup tab and lists them in order", async () => {
    const snapshot = makeSnapshot({
      workspace: { error: "Workspaces unavailable." },
      daemon: { effectivePolicy: null, errors: ["first", "second"] },
    });
    const { page, close } = await openPage(harness, { responses: { desktop_snapshot: { result: snapshot } } });
    await expect.poll(() => page.locator(".status").textContent()).toBe("4 issues");
    expect(await page.locator("#tab-setup .tab-count").textContent()).toBe("4");
    await page.click("#tab-setup");
    expect(await page.getByRole("heading", { name: "Issues" }).count()).toBe(1);
    expect(await page.locator(".issues li .grow").allTextContents()).toEqual([
      "Workspaces unavailable.",
      "The saved response policy is not confirmed as active. Configure agents to apply it to the running supervisor.",
      "first",
      "second",
    ]);
    await close();
  });

  it("shows no Issues section and no count without issues", async () => {
    const { page, close } = await openPage(harness, { responses: { desktop_snapshot: { result: makeSnapshot() } } });
    await expect.poll(() => page.locator(".status").textContent()).toBe("Synced");
    await page.click("#tab-setup");
    expect(await page.locator(".issues").count()).toBe(0);
    expect(await page.locator(".tab-count").count()).toBe(0);
    await close();
  });

  it("reports a failed first snapshot and recovers with the next good one", async () => {
    const { page, mock, close } = await openPage(harness, {
      clockAt: T0,
      responses: { desktop_snapshot: snapshotError("The zantrove daemon is not answering.") },
    });
    await expect.poll(() => page.locator(".status").textContent()).toBe("Desktop service unreachable");
    expect(await page.locator(".status .dot").getAttribute("class")).toBe("dot is-alert");
    expect(await page.locator(".status-detail").textContent()).toBe(
      "Status refresh failed: The zantrove daemon is not answering.",
    );
    await mock.set("desktop_snapshot", { result: makeSnapshot() });
    await page.clock.runFor(3000);
    await expect.poll(() => page.locator(".status").textContent()).toBe("Synced");
    expect(await page.locator(".status-detail").count()).toBe(0);
    await close();
  });

  it("keeps the held snapshot on screen when a later refresh fails", async () => {
    const { page, mock, close } = await openPage(harness, {
      clockAt: T0,
      responses: { desktop_snapshot: { result: makeSnapshot() } },
    });
    await expect.poll(() => page.locator(".status").textContent()).toBe("Synced");
    await mock.set("desktop_snapshot", { error: "bridge closed" });
    await page.clock.runFor(3000);
    await expect.poll(() => page.locator(".status-detail").textContent()).toBe("Status refresh failed: bridge closed");
    expect(await page.locator(".app-footer").textContent()).toBe("v0.14.0");
    await close();
  });
});

describe("polling", () => {
  const times = async (mock: { calls(name: string): Promise<{ at: number }[]> }) =>
    (await mock.calls("desktop_snapshot")).map((call) => call.at - T0);

  it("refreshes at once and then every 3000 ms", async () => {
    const { page, mock, close } = await openPage(harness, {
      clockAt: T0,
      responses: { desktop_snapshot: { result: makeSnapshot() } },
    });
    await expect.poll(() => times(mock)).toEqual([0]);
    await page.clock.runFor(2999);
    expect(await times(mock)).toEqual([0]);
    await page.clock.runFor(1);
    await page.clock.runFor(6000);
    expect(await times(mock)).toEqual([0, 3000, 6000, 9000]);
    await close();
  });

  it("never starts a refresh while one is in flight", async () => {
    const { page, mock, close } = await openPage(harness, {
      clockAt: T0,
      responses: { desktop_snapshot: { hold: true } },
    });
    await expect.poll(() => mock.held()).toEqual(["desktop_snapshot"]);
    await page.clock.runFor(10_000);
    expect(await times(mock)).toEqual([0]);
    await mock.set("desktop_snapshot", { result: makeSnapshot() });
    await mock.settle("desktop_snapshot", { result: makeSnapshot() });
    await expect.poll(() => page.locator(".status").textContent()).toBe("Synced");
    await page.clock.runFor(2000);
    expect(await times(mock)).toEqual([0, 12_000]);
    await close();
  });

  it("starts over at once with a new agent cursor and returns to the first page", async () => {
    const first = makeSnapshot({ agentsCursor: "page-2" });
    const { page, mock, close } = await openPage(harness, {
      clockAt: T0,
      responses: { desktop_snapshot: { result: first } },
    });
    await expect.poll(() => times(mock)).toEqual([0]);
    await page.click("#tab-agents");
    expect(await page.getByRole("button", { name: "First page" }).count()).toBe(0);
    await page.clock.runFor(1000);
    await mock.set("desktop_snapshot", { result: makeSnapshot({ agentsCursor: null }) });
    await page.getByRole("button", { name: "Next page" }).click();
    await expect.poll(async () => (await dueTimers(page), times(mock))).toEqual([0, 1000]);
    await page.clock.runFor(6000);
    const calls = await mock.calls("desktop_snapshot");
    expect(calls.map((c) => [c.at - T0, c.args])).toEqual([
      [0, { agentCursor: null }],
      [1000, { agentCursor: "page-2" }],
      [4000, { agentCursor: "page-2" }],
      [7000, { agentCursor: "page-2" }],
    ]);
    // The last page offers no next page, only the way back.
    expect(await page.getByRole("button", { name: "Next page" }).count()).toBe(0);
    await page.clock.runFor(500);
    await page.getByRole("button", { name: "First page" }).click();
    await expect
      .poll(async () => {
        await dueTimers(page);
        const last = (await mock.calls("desktop_snapshot")).at(-1);
        return [last ? last.at - T0 : null, last?.args];
      })
      .toEqual([7500, { agentCursor: null }]);
    await close();
  });

  it("goes back to the first page when the selected workspace changes", async () => {
    const { page, mock, close } = await openPage(harness, {
      clockAt: T0,
      responses: { desktop_snapshot: { result: makeSnapshot({ agentsCursor: "page-2" }) } },
    });
    await expect.poll(() => times(mock)).toEqual([0]);
    await page.click("#tab-agents");
    await page.getByRole("button", { name: "Next page" }).click();
    await expect.poll(async () => (await dueTimers(page), times(mock))).toEqual([0, 0]);
    const other = workspaceView("ws-2", "Ops");
    await mock.set("desktop_snapshot", {
      result: makeSnapshot({ workspace: { selectedId: "ws-2", current: other, memberships: [other] } }),
    });
    await page.clock.runFor(3000);
    await expect.poll(async () => (await dueTimers(page), times(mock))).toEqual([0, 0, 3000, 3000]);
    const calls = await mock.calls("desktop_snapshot");
    expect(calls.map((c) => [c.at - T0, c.args])).toEqual([
      [0, { agentCursor: null }],
      [0, { agentCursor: "page-2" }],
      [3000, { agentCursor: "page-2" }],
      [3000, { agentCursor: null }],
    ]);
    await close();
  });
});

describe("wizard", () => {
  const signedOut = makeSnapshot({ account: { user: null }, workspace: { selectedId: null, current: null, memberships: [] } });

  it("is never shown before the first snapshot", async () => {
    const { page, mock, close } = await openPage(harness, { responses: { desktop_snapshot: { hold: true } } });
    await expect.poll(() => mock.held()).toEqual(["desktop_snapshot"]);
    expect(await page.locator(".wizard").count()).toBe(0);
    await close();
  });

  it("opens for a signed-out snapshot, stays shut once skipped and opens again when setup is lacking anew", async () => {
    const { page, mock, close } = await openPage(harness, {
      clockAt: T0,
      responses: { desktop_snapshot: { result: { ...signedOut, update: { ready: "0.15.0", error: null } } } },
    });
    await expect.poll(() => page.locator(".wizard h1").textContent()).toBe("Set up zantrove");
    expect(await page.getByRole("tablist").count()).toBe(0);
    expect(await page.locator(".status").count()).toBe(0);
    expect(await page.locator(".update-banner p").textContent()).toBe("Update v0.15.0 is downloaded and verified.");

    await page.getByRole("button", { name: "Skip for now" }).click();
    expect(await page.getByRole("tab").count()).toBe(4);
    expect(await page.locator(".status").textContent()).toBe("Not signed in");
    await page.clock.runFor(3000);
    expect(await page.locator(".wizard").count()).toBe(0);

    // Complete once, then the tool goes missing: the wizard comes back by itself.
    await mock.set("desktop_snapshot", { result: makeSnapshot() });
    await page.clock.runFor(3000);
    await expect.poll(() => page.locator(".status").textContent()).toBe("Synced");
    await mock.set("desktop_snapshot", { result: makeSnapshot({ setup: { cli: { installed: false } } }) });
    await page.clock.runFor(3000);
    await expect.poll(() => page.locator(".wizard").count()).toBe(1);
    await close();
  });

  it("stays shut for a signed-out snapshot with an account error", async () => {
    const { page, close } = await openPage(harness, {
      responses: {
        desktop_snapshot: {
          result: makeSnapshot({ ...signedOut, account: { user: null, error: "Sign in again." }, workspace: { available: false } }),
        },
      },
    });
    await expect.poll(() => page.locator(".status").textContent()).toBe("Not signed in");
    expect(await page.locator(".wizard").count()).toBe(0);
    await close();
  });

  it("opens from Restart setup and shows the status error and the issues above it", async () => {
    const snapshot = makeSnapshot({ daemon: { errors: ["disk full"] } });
    const { page, mock, close } = await openPage(harness, {
      clockAt: T0,
      responses: { desktop_snapshot: { result: snapshot } },
    });
    await expect.poll(() => page.locator(".status").textContent()).toBe("1 issue");
    await page.click("#tab-setup");
    await mock.set("desktop_snapshot", { error: "gone" });
    await page.clock.runFor(3000);
    await page.getByRole("button", { name: "Restart setup" }).click();
    await expect.poll(() => page.locator(".wizard").count()).toBe(1);
    expect(await page.locator(".page > .error").allTextContents()).toEqual(["Status refresh failed: gone", "disk full"]);
    await close();
  });
});

describe("tabs", () => {
  it("shows NeedsWorkspace on Live and Agents without a workspace", async () => {
    const { page, close } = await openPage(harness, {
      responses: { desktop_snapshot: { result: makeSnapshot({ workspace: { available: false, current: null } }) } },
    });
    await expect.poll(() => page.locator(".status").textContent()).toBe("No workspace");
    for (const tab of ["live", "agents"]) {
      await page.click(`#tab-${tab}`);
      expect(await page.locator(`#panel-${tab}`).textContent()).toBe("Sign in and choose a workspace first.");
      expect(await page.locator(`#panel-${tab}`).getAttribute("aria-labelledby")).toBe(`tab-${tab}`);
    }
    await close();
  });

  it("scrolls the page back to the top when the tab changes", async () => {
    const many = Array.from({ length: 40 }, (_, n) => `problem ${n}`);
    const { page, close } = await openPage(harness, {
      responses: { desktop_snapshot: { result: makeSnapshot({ daemon: { errors: many } }) } },
    });
    await page.click("#tab-setup");
    await expect.poll(() => page.locator(".issues li").count()).toBe(40);
    await page.locator(".page").evaluate((element) => element.scrollTo(0, 400));
    expect(await page.locator(".page").evaluate((element) => element.scrollTop)).toBeGreaterThan(0);
    await page.click("#tab-workspace");
    expect(await page.locator(".page").evaluate((element) => element.scrollTop)).toBe(0);
    await close();
  });
});

// The colour of one pixel of what the page shows, as [red, green, blue].
async function pixel(page: import("playwright-core").Page, x: number, y: number): Promise<number[]> {
  const png = await page.screenshot({ clip: { x, y, width: 1, height: 1 } });
  const chunks: Buffer[] = [];
  let colourType = 0;
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.toString("latin1", at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") colourType = data[9];
    if (type === "IDAT") chunks.push(data);
    at += 12 + length;
  }
  expect([2, 6]).toContain(colourType);
  // One row of one pixel: every filter leaves its bytes as they are.
  const row = inflateSync(Buffer.concat(chunks));
  return [row[1], row[2], row[3]];
}

describe("sheet", () => {
  it("draws its outline above the sticky header and the footer's fade", async () => {
    const { page, close } = await openPage(harness, { responses: { desktop_snapshot: { result: makeSnapshot() } } });
    await expect.poll(() => page.locator(".app-footer").textContent()).toBe("v0.14.0");
    const line = [0xda, 0xdb, 0xd5];
    const footer = await page.locator(".app-footer").boundingBox();
    for (const [x, y] of [
      [200, 0],
      [0, Math.round(footer!.y) - 4],
      [399, Math.round(footer!.y) - 4],
    ]) {
      const [r, g, b] = await pixel(page, x, y);
      expect([x, y, r, g, b]).toEqual([x, y, ...line]);
    }
    await close();
  });
});
