// Named page states: how to bring the built page into each one with the mock bridge. `scripts/screens` renders
// every state of every `*.states.ts` file here as PNG; page tests reuse the same tables for their checks.
import { openPage, type Harness, type OpenPage, type PageOptions, type Response } from "../page/harness";

export interface ScreenState {
  // Unique across all tables; also the file name of the PNG.
  name: string;
  // Answers of the mock bridge, by command name (or "listen:<event>"), set before the page's script runs.
  responses: Record<string, Response>;
  // The paused clock's time when the page loads; `T0` when not given.
  clockAt?: number;
  // Brings the freshly loaded page into the state and waits until it shows.
  reach(open: OpenPage): Promise<void>;
}

export const T0 = Date.UTC(2026, 11, 17, 9, 0, 0);

// Loads the page with the state's answers and clock and brings it into the state.
export async function openState(harness: Harness, state: ScreenState, options: PageOptions = {}): Promise<OpenPage> {
  const open = await openPage(harness, { clockAt: state.clockAt ?? T0, responses: state.responses, ...options });
  try {
    await state.reach(open);
  } catch (error) {
    await open.context.close();
    throw error;
  }
  return open;
}

// The first snapshot has been drawn: the footer shows the app version.
export async function snapshotShown({ page }: OpenPage): Promise<void> {
  await page.locator(".app-footer", { hasText: /^v/ }).waitFor();
}

// The first snapshot has been drawn and the named tab is selected.
export function onTab(tab: "live" | "agents" | "workspace" | "setup") {
  return async (open: OpenPage) => {
    await snapshotShown(open);
    await open.page.click(`#tab-${tab}`);
    await open.page.locator(`#panel-${tab}`).waitFor();
  };
}
