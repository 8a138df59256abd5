// The page frame: start-up, the status line and the update banner.
import { makeSnapshot } from "../../src/testing/fixtures";
import { snapshotShown, type ScreenState } from "./states";

export const states: ScreenState[] = [
  {
    name: "frame-connecting",
    responses: { desktop_snapshot: { hold: true } },
    reach: async ({ page }) => {
      await page.locator(".status", { hasText: "Connecting…" }).waitFor();
    },
  },
  {
    name: "frame-unreachable",
    responses: {
      desktop_snapshot: {
        error: { operation: "desktop_snapshot", message: "The zantrove daemon is not answering.", retryable: false },
      },
    },
    reach: async ({ page }) => {
      await page.locator(".status-detail").waitFor();
    },
  },
  {
    name: "frame-update-ready",
    responses: { desktop_snapshot: { result: makeSnapshot({ update: { ready: "0.15.0" } }) } },
    reach: snapshotShown,
  },
];
