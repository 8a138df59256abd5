// The uninstall report, the only screen after a completed clean uninstall.
import { makeSnapshot } from "../../src/testing/fixtures";
import type { UninstallReport } from "../../src/types";
import type { OpenPage, Response } from "../page/harness";
import { onTab, type ScreenState } from "./states";

export const fullReport: UninstallReport = {
  scope: "user",
  removed: [
    "/home/ada/.local/bin/zantrove",
    "/home/ada/.local/state/zantrove",
    "/home/ada/.codex/config.toml: mcp_servers.zantrove",
    "/home/ada/.claude/skills/zantrove",
  ],
  preserved: ["/home/ada/.codex/config.toml", "/home/ada/.claude.json"],
  warnings: [],
};

export const emptyReport: UninstallReport = { scope: "user", removed: [], preserved: [], warnings: [] };

export const warnedReport: UninstallReport = {
  ...fullReport,
  warnings: [
    "Launch at login could not be inspected: the autostart folder is not readable.",
    "Integrations of /home/ada/work/atlas could not be removed: permission denied.",
    "The keyring refused to delete the stored credential.",
  ],
};

// Confirms the uninstall from the Setup tab; the report replaces the page.
export const uninstalled = async (open: OpenPage) => {
  await onTab("setup")(open);
  await open.page.getByRole("button", { name: "Uninstall zantrove" }).click();
  await open.page.getByRole("button", { name: "Confirm uninstall" }).click();
  await open.page.getByRole("heading", { name: "Uninstall report" }).waitFor();
};

const reporting = (report: UninstallReport, extra: Record<string, Response> = {}) => ({
  desktop_snapshot: { result: makeSnapshot() },
  uninstall_zantrove: { result: report },
  ...extra,
});

export const states: ScreenState[] = [
  { name: "uninstall-report", responses: reporting(fullReport), reach: uninstalled },
  { name: "uninstall-report-empty", responses: reporting(emptyReport), reach: uninstalled },
  { name: "uninstall-report-warnings", responses: reporting(warnedReport), reach: uninstalled },
  {
    name: "uninstall-quit-failed",
    responses: reporting(fullReport, {
      quit_after_uninstall: {
        error: { operation: "quit_after_uninstall", message: "No completed uninstall report is available.", retryable: false },
      },
    }),
    reach: async (open) => {
      await uninstalled(open);
      await open.page.getByRole("button", { name: "Quit zantrove" }).click();
      await open.page.getByText("Could not quit:").waitFor();
    },
  },
];
