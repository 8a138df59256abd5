// The clean uninstall: what it pauses, how it fails, and the report that replaces the page.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { makeSnapshot } from "../../src/testing/fixtures";
import { onTab, T0 } from "../screens/states";
import { fullReport, states } from "../screens/uninstall.states";
import { deviceSignIn, signedOut } from "../screens/wizard.states";
import { openPage, startHarness, type Harness, type OpenPage } from "./harness";
import { checkEachState, type StateChecks } from "./stateChecks";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

// The report page top to bottom: headings, paragraphs, alert lines, list items and the button.
const reportPage = (page: Page) =>
  page.locator("main.page").evaluate((main) =>
    Array.from(main.querySelectorAll("h1, h2, p, li, button"), (element) => {
      const role = element.getAttribute("role");
      const kind = role === "alert" ? "alert" : element.tagName.toLowerCase();
      return `${kind}: ${element.textContent}`;
    }),
  );

const intro =
  "p: Local cleanup finished. Review any warnings and preserved files before quitting. Removal of the desktop application completes after exit.";

const checks: StateChecks = {
  "uninstall-report": async ({ page, mock }) => {
    expect(await reportPage(page)).toEqual([
      "h1: Uninstall report",
      intro,
      "h2: Removed",
      ...fullReport.removed.map((path) => `li: ${path}`),
      "h2: Preserved",
      ...fullReport.preserved.map((path) => `li: ${path}`),
      "button: Quit zantrove",
    ]);
    expect(await page.locator(".report-paths code").count()).toBe(6);
    expect(await page.locator(".app-header, .app-footer, .tab-panel, .wizard").count()).toBe(0);
    expect(await page.locator(".action-button").getAttribute("class")).toBe("action-button");
    expect((await mock.calls("uninstall_zantrove"))[0].args).toBeUndefined();
  },
  "uninstall-report-empty": async ({ page }) => {
    expect(await reportPage(page)).toEqual([
      "h1: Uninstall report",
      intro,
      "h2: Removed",
      "p: None.",
      "h2: Preserved",
      "p: None.",
      "button: Quit zantrove",
    ]);
  },
  "uninstall-report-warnings": async ({ page }) => {
    const shown = await reportPage(page);
    expect(shown.slice(0, 6)).toEqual([
      "h1: Uninstall report",
      intro,
      "alert: Launch at login could not be inspected: the autostart folder is not readable.",
      "alert: Integrations of /home/ada/work/atlas could not be removed: permission denied.",
      "alert: The keyring refused to delete the stored credential.",
      "h2: Removed",
    ]);
  },
  "uninstall-quit-failed": async ({ page, mock }) => {
    expect((await reportPage(page)).slice(-2)).toEqual([
      "alert: Could not quit: No completed uninstall report is available.",
      "button: Quit zantrove",
    ]);
    // The button stays usable; an attempt that succeeds leaves the page to the desktop.
    await mock.set("quit_after_uninstall", { result: null });
    await page.getByRole("button", { name: "Quit zantrove" }).click();
    await expect.poll(async () => (await mock.calls("quit_after_uninstall")).length).toBe(2);
    expect((await mock.calls("quit_after_uninstall"))[1].args).toBeUndefined();
  },
};

describe("uninstall report states", () => {
  checkEachState(() => harness, states, checks);
});

const failure = (message: string) => ({ error: { operation: "uninstall_zantrove", message, retryable: false } });
const snapshotTimes = async (open: OpenPage) => (await open.mock.calls("desktop_snapshot")).map((c) => c.at - T0);

describe("uninstall flow", () => {
  it("pauses polling while it runs, resumes after a failure, and clears the failure on the next attempt", async () => {
    const open = await openPage(harness, {
      clockAt: T0,
      responses: { desktop_snapshot: { result: makeSnapshot() }, uninstall_zantrove: { hold: true } },
    });
    const { page, mock } = open;
    await onTab("setup")(open);
    await page.getByRole("button", { name: "Uninstall zantrove" }).click();
    await page.getByRole("button", { name: "Confirm uninstall" }).click();
    await expect.poll(() => mock.held()).toEqual(["uninstall_zantrove"]);
    await page.clock.runFor(9000);
    expect(await snapshotTimes(open)).toEqual([0]);

    await mock.settle("uninstall_zantrove", failure("The daemon did not stop."));
    await expect.poll(() => page.getByRole("alert").allTextContents()).toEqual([
      "Clean uninstall failed: The daemon did not stop.",
    ]);
    await page.clock.runFor(3000);
    await expect.poll(() => snapshotTimes(open)).toEqual([0, 12_000]);

    await page.getByRole("button", { name: "Confirm uninstall" }).click();
    await expect.poll(() => page.getByRole("alert").count()).toBe(0);
    await mock.settle("uninstall_zantrove", { result: fullReport });
    await page.getByRole("heading", { name: "Uninstall report" }).waitFor();
    await page.clock.runFor(30_000);
    expect(await snapshotTimes(open)).toEqual([0, 12_000]);
    await open.close();
  });

  it("is refused while another action runs", async () => {
    const open = await openPage(harness, {
      responses: { desktop_snapshot: { result: makeSnapshot() }, restart_daemon: { hold: true } },
    });
    const { page, mock } = open;
    await onTab("setup")(open);
    await page.locator(".diagnostics summary").click();
    await page.getByRole("button", { name: "Restart daemon" }).click();
    await expect.poll(() => mock.held()).toEqual(["restart_daemon"]);
    await page.getByRole("button", { name: "Uninstall zantrove" }).click();
    await page.getByRole("button", { name: "Confirm uninstall" }).click();
    expect(await mock.calls("uninstall_zantrove")).toEqual([]);
    expect(await page.getByRole("button", { name: "Confirm uninstall" }).isEnabled()).toBe(true);
    await open.close();
  });

  it("drops a pending sign-in for good, whatever its poll answers later", async () => {
    const open = await openPage(harness, {
      clockAt: T0,
      responses: {
        desktop_snapshot: { result: signedOut },
        sign_in_start: { result: deviceSignIn },
        sign_in_poll: { hold: true },
        uninstall_zantrove: { hold: true },
      },
    });
    const { page, mock } = open;
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.locator(".wizard .code").waitFor();
    await page.clock.runFor(deviceSignIn.interval * 1000);
    await expect.poll(() => mock.held()).toEqual(["sign_in_poll"]);
    await page.getByRole("button", { name: "Skip for now" }).click();
    await onTab("setup")(open);
    await page.getByRole("button", { name: "Uninstall zantrove" }).click();
    await page.getByRole("button", { name: "Confirm uninstall" }).click();
    await expect.poll(() => mock.held()).toEqual(["sign_in_poll", "uninstall_zantrove"]);
    await mock.settle("sign_in_poll", { result: "denied" });
    await mock.settle("uninstall_zantrove", failure("Stopped."));
    await page.getByRole("button", { name: "Restart setup" }).click();
    await expect.poll(() => page.locator(".wizard-action button").allTextContents()).toEqual(["Sign in"]);
    expect(await page.locator(".wizard .code").count()).toBe(0);
    expect(await page.locator(".wizard-step .error").allTextContents()).toEqual(["Clean uninstall failed: Stopped."]);
    expect(await page.locator(".wizard-step").nth(2).locator(".error").count()).toBe(1);
    await page.clock.runFor(60_000);
    expect((await mock.calls("sign_in_poll")).length).toBe(1);
    await open.close();
  });
});
