// The Setup tab: issues, the tool, the agents and policy, diagnostics and the uninstall entry.
import { makeSnapshot } from "../../src/testing/fixtures";
import type { DesktopSnapshot } from "../../src/types";
import type { OpenPage } from "../page/harness";
import { onTab, type ScreenState } from "./states";

export const troubled: DesktopSnapshot = makeSnapshot({
  autostart: false,
  policy: { readOnly: false, networkAccess: true },
  workspace: { error: "Workspaces could not be loaded: the backend did not answer." },
  daemon: {
    lastSyncError: "Convex refused the token.",
    effectivePolicy: null,
    errors: ["The daemon's log folder is not writable."],
  },
  setup: {
    complete: false,
    cli: { shadowedBy: "/usr/local/bin/zantrove", error: "Version check failed: the CLI exited with status 2." },
    agents: [
      { id: "codex", name: "Codex", installed: true, mcpInstalled: true, skillInstalled: true },
      { id: "claude", name: "Claude Code", installed: true, mcpInstalled: false, skillInstalled: false },
    ],
  },
});

const onSetup = onTab("setup");

const withDiagnostics = async (open: OpenPage) => {
  await onSetup(open);
  await open.page.locator(".diagnostics summary").click();
};

const confirming = async (open: OpenPage) => {
  await onSetup(open);
  await open.page.getByRole("button", { name: "Uninstall zantrove" }).click();
};

export const states: ScreenState[] = [
  {
    name: "setup-before-snapshot",
    responses: { desktop_snapshot: { hold: true } },
    reach: async ({ page }) => {
      await page.click("#tab-setup");
      await page.locator(".diagnostics summary").click();
    },
  },
  {
    name: "setup-healthy",
    responses: { desktop_snapshot: { result: makeSnapshot() } },
    reach: withDiagnostics,
  },
  {
    name: "setup-issues",
    responses: { desktop_snapshot: { result: troubled } },
    // The missing MCP entry opens the wizard first.
    reach: async (open) => {
      await open.page.getByRole("button", { name: "Skip for now" }).click();
      await onSetup(open);
    },
  },
  {
    name: "setup-logs-exported",
    responses: {
      desktop_snapshot: { result: makeSnapshot() },
      export_logs: { result: "/home/ada/zantrove-logs-2026-12-17.zip" },
    },
    reach: async (open) => {
      await withDiagnostics(open);
      await open.page.getByRole("button", { name: "Export logs" }).click();
      await open.page.getByText("Logs saved to").waitFor();
    },
  },
  {
    name: "setup-confirm-uninstall",
    responses: { desktop_snapshot: { result: makeSnapshot() } },
    reach: confirming,
  },
  {
    name: "setup-uninstalling",
    responses: { desktop_snapshot: { result: makeSnapshot() }, uninstall_zantrove: { hold: true } },
    reach: async (open) => {
      await confirming(open);
      await open.page.getByRole("button", { name: "Confirm uninstall" }).click();
      await open.page.getByRole("button", { name: "Uninstalling zantrove…" }).waitFor();
    },
  },
  {
    name: "setup-uninstall-failed",
    responses: {
      desktop_snapshot: { result: makeSnapshot() },
      uninstall_zantrove: {
        error: { operation: "uninstall_zantrove", message: "The daemon did not stop within 10 seconds.", retryable: false },
      },
    },
    reach: async (open) => {
      await confirming(open);
      await open.page.getByRole("button", { name: "Confirm uninstall" }).click();
      await open.page.getByText("Clean uninstall failed:").waitFor();
    },
  },
];
