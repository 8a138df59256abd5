// The Setup tab: issues, tool, agents and policy, launch at login, diagnostics and the uninstall entry.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { makeSnapshot } from "../../src/testing/fixtures";
import { states } from "../screens/setup.states";
import { onTab } from "../screens/states";
import { openPage, startHarness, type Harness } from "./harness";
import { checkEachState, type StateChecks } from "./stateChecks";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const text = (page: Page, selector: string) => page.locator(selector).allTextContents();
const checks = (page: Page) =>
  page.locator(".check").evaluateAll((labels) =>
    labels.map((label) => {
      const box = label.querySelector("input") as HTMLInputElement;
      const [name, detail] = Array.from(label.querySelectorAll(".check-copy > span"), (s) => s.textContent);
      return `${box.checked ? "[x]" : "[ ]"}${box.disabled ? " disabled" : ""} ${name} (${detail})`;
    }),
  );
const diagnostics = (page: Page) => text(page, ".diagnostics .note");

const stateChecks: StateChecks = {
  "setup-before-snapshot": async ({ page }) => {
    expect(await text(page, ".setup-cli")).toEqual(["Command line · not installedInstall CLI"]);
    expect(await page.getByRole("button", { name: "Install CLI" }).isDisabled()).toBe(true);
    expect(await page.locator(".setup-cli").getAttribute("title")).toBeNull();
    expect(await text(page, ".setup-panel > .note:not(.danger-zone)")).toEqual(["Current responses: not yet confirmed by the supervisor."]);
    expect(await checks(page)).toEqual([
      "[x] MCP server entry (no supported agent CLI detected)",
      "[x] zantrove skill (no supported agent CLI detected)",
      "[x] Answer pings read-only (response branches cannot edit files)",
      "[ ] Allow network in responses (response branches may reach the internet)",
      "[ ] disabled Launch at login (starts hidden in the menu bar)",
    ]);
    expect(await diagnostics(page)).toEqual([" Restart daemon Export logs"]);
    expect(await page.locator(".issues").count()).toBe(0);
  },
  "setup-healthy": async ({ page }) => {
    expect(await page.locator(".issues").count()).toBe(0);
    expect(await page.locator("#tab-setup .tab-count").count()).toBe(0);
    expect(await text(page, ".setup-cli")).toEqual(["Command line · /home/ada/.local/bin/zantroveReinstall CLI"]);
    expect(await page.locator(".setup-cli").getAttribute("title")).toBe("/home/ada/.local/bin/zantrove");
    expect(await text(page, ".setup-panel > .note:not(.danger-zone)")).toEqual([
      "Add the CLI’s directory to your shell PATH.",
      "Current responses: read only, network blocked.",
    ]);
    expect(await text(page, ".row.setup-agents")).toEqual(["AgentsConfigure agents"]);
    expect((await checks(page)).slice(0, 2)).toEqual([
      "[x] MCP server entry (Codex: ready · Claude Code: ready)",
      "[x] zantrove skill (Codex: ready · Claude Code: ready)",
    ]);
    expect((await checks(page))[4]).toBe("[x] Launch at login (starts hidden in the menu bar)");
    expect(await diagnostics(page)).toEqual([
      "The daemon is running. Restart daemon Export logs",
      "/home/ada/.local/state/zantrove/config.toml",
    ]);
    expect(await text(page, ".danger-zone")).toEqual(["Uninstall zantrove"]);
    expect(await page.locator(".danger-zone button").getAttribute("class")).toBe("link danger");
  },
  "setup-issues": async ({ page }) => {
    expect(await text(page, "#tab-setup .tab-count")).toEqual(["4"]);
    expect(await text(page, ".issues .grow")).toEqual([
      "Workspaces could not be loaded: the backend did not answer.",
      "The saved response policy is not confirmed as active. Configure agents to apply it to the running supervisor.",
      "Sync failed: Convex refused the token.",
      "The daemon's log folder is not writable.",
    ]);
    expect(await text(page, ".setup-panel > .error")).toEqual(["Version check failed: the CLI exited with status 2."]);
    expect(await text(page, ".setup-panel > .note.alert")).toEqual([
      "/usr/local/bin/zantrove resolves before /home/ada/.local/bin/zantrove.",
    ]);
    expect(await page.locator(".setup-panel > .note.alert code").count()).toBe(2);
    expect(await checks(page)).toEqual([
      "[x] MCP server entry (Codex: ready · Claude Code: missing)",
      "[x] zantrove skill (Codex: ready · Claude Code: missing)",
      "[ ] Answer pings read-only (response branches cannot edit files)",
      "[x] Allow network in responses (response branches may reach the internet)",
      "[ ] Launch at login (starts hidden in the menu bar)",
    ]);
  },
  "setup-logs-exported": async ({ page, mock }) => {
    expect(await diagnostics(page)).toEqual([
      "The daemon is running. Restart daemon Export logs",
      "Logs saved to /home/ada/zantrove-logs-2026-12-17.zip. Send this file to support@zantrove.dev.",
      "/home/ada/.local/state/zantrove/config.toml",
    ]);
    // A second export replaces the path; a cancelled one keeps it.
    await mock.set("export_logs", { result: "/tmp/second.zip" });
    await page.getByRole("button", { name: "Export logs" }).click();
    await expect.poll(async () => (await diagnostics(page))[1]).toBe("Logs saved to /tmp/second.zip. Send this file to support@zantrove.dev.");
    await mock.set("export_logs", { result: null });
    await page.getByRole("button", { name: "Export logs" }).click();
    await expect.poll(async () => (await mock.calls("export_logs")).length).toBe(3);
    await expect.poll(() => page.getByRole("button", { name: "Export logs" }).isEnabled()).toBe(true);
    expect((await diagnostics(page))[1]).toBe("Logs saved to /tmp/second.zip. Send this file to support@zantrove.dev.");
    expect(await page.locator(".error").count()).toBe(0);
  },
  "setup-confirm-uninstall": async ({ page, mock }) => {
    expect(await text(page, ".danger-zone")).toEqual([
      "Permanently remove the app, CLI, local state, credentials, MCP entries, and skills? Confirm uninstall Cancel",
    ]);
    expect(await mock.calls("uninstall_zantrove")).toEqual([]);
    await page.getByRole("button", { name: "Cancel" }).click();
    expect(await text(page, ".danger-zone")).toEqual(["Uninstall zantrove"]);
  },
  "setup-uninstalling": async ({ page }) => {
    for (const name of ["Uninstalling zantrove…", "Cancel"]) {
      expect(await page.getByRole("button", { name }).isDisabled()).toBe(true);
    }
    // Disabled, the danger button loses its alert colour (once its colour change has run).
    const colour = (name: string) =>
      page.getByRole("button", { name }).evaluate((b) => {
        for (const animation of b.getAnimations()) animation.finish();
        return getComputedStyle(b).color;
      });
    expect(await colour("Uninstalling zantrove…")).toBe(await colour("Cancel"));
  },
  "setup-uninstall-failed": async ({ page }) => {
    expect(await text(page, ".tab-panel > section > .error")).toEqual([
      "Clean uninstall failed: The daemon did not stop within 10 seconds.",
    ]);
    expect(await page.getByRole("button", { name: "Confirm uninstall" }).isEnabled()).toBe(true);
  },
};

describe("Setup tab states", () => {
  checkEachState(() => harness, states, stateChecks);
});

async function onSetup(responses: Record<string, unknown> = {}) {
  const open = await openPage(harness, {
    responses: { desktop_snapshot: { result: makeSnapshot() }, ...(responses as Record<string, never>) },
  });
  await onTab("setup")(open);
  return open;
}

describe("Setup tab actions", () => {
  it("forgets the uninstall confirmation when the tab is left", async () => {
    const open = await onSetup();
    const { page } = open;
    await page.getByRole("button", { name: "Uninstall zantrove" }).click();
    expect(await page.getByRole("button", { name: "Confirm uninstall" }).count()).toBe(1);
    await page.click("#tab-live");
    await page.click("#tab-setup");
    expect(await text(page, ".danger-zone")).toEqual(["Uninstall zantrove"]);
    await open.close();
  });

  it("switches launch at login and shows the snapshot's value, not the click", async () => {
    const open = await onSetup({ set_autostart: { hold: true } });
    const { page, mock } = open;
    const box = page.getByRole("checkbox", { name: /^Launch at login/ });
    await box.click();
    await expect.poll(() => mock.held()).toEqual(["set_autostart"]);
    expect((await mock.calls("set_autostart"))[0].args).toEqual({ enabled: false });
    expect(await box.isChecked()).toBe(true);
    expect(await box.isDisabled()).toBe(true);
    await mock.set("desktop_snapshot", { result: makeSnapshot({ autostart: false }) });
    await mock.settle("set_autostart", { result: null });
    await expect.poll(() => box.isChecked()).toBe(false);
    expect(await box.isDisabled()).toBe(false);

    await mock.set("set_autostart", {
      error: { operation: "set_autostart", message: "The autostart file could not be written.", retryable: false },
    });
    await box.click();
    await expect.poll(() => text(page, ".tab-panel > section > .error")).toEqual(["The autostart file could not be written."]);
    expect(await box.isChecked()).toBe(false);
    await open.close();
  });

  it("configures the agents with the form's choices and shows a failure under the panel", async () => {
    const open = await onSetup({ install_integrations: { hold: true } });
    const { page, mock } = open;
    await page.getByRole("checkbox", { name: /^zantrove skill/ }).uncheck();
    await page.getByRole("button", { name: "Configure agents" }).click();
    await expect.poll(() => text(page, ".row.setup-agents button")).toEqual(["Configuring…"]);
    expect(await page.getByRole("button", { name: "Configuring…" }).isDisabled()).toBe(true);
    // The choices stay editable while the configuration runs.
    await page.getByRole("checkbox", { name: /^Allow network in responses/ }).check();
    expect((await mock.calls("install_integrations"))[0].args).toEqual({
      request: { integrations: { installMcp: true, installSkills: false }, policy: { readOnly: true, networkAccess: false } },
    });
    await mock.settle("install_integrations", {
      error: { operation: "install_integrations", message: "Codex's config.toml is not valid TOML.", retryable: false },
    });
    await expect.poll(() => text(page, ".tab-panel > section > .error")).toEqual(["Codex's config.toml is not valid TOML."]);
    await open.close();
  });

  it("installs the tool, with a failure in the tool's own slot", async () => {
    const open = await onSetup({
      install_cli: { error: { operation: "install_cli", message: "CLI installation lock task failed.", retryable: false } },
    });
    const { page } = open;
    await page.getByRole("button", { name: "Reinstall CLI" }).click();
    await expect.poll(() => text(page, ".setup-panel > .error")).toEqual(["CLI installation lock task failed."]);
    expect(await page.locator(".tab-panel > section > .error").count()).toBe(0);
    await open.close();
  });

  it("restarts the daemon without changing the button's label", async () => {
    const open = await onSetup({ restart_daemon: { hold: true } });
    const { page, mock } = open;
    await page.locator(".diagnostics summary").click();
    await page.getByRole("button", { name: "Restart daemon" }).click();
    await expect.poll(() => mock.held()).toEqual(["restart_daemon"]);
    expect(await page.getByRole("button", { name: "Restart daemon" }).isDisabled()).toBe(true);
    // Other buttons wait for their own action only; the runner refuses them meanwhile.
    await page.getByRole("button", { name: "Export logs" }).click();
    expect(await mock.calls("export_logs")).toEqual([]);
    await open.close();
  });
});
