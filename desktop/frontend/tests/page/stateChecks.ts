// Runs a screen's table of states in the built page, each with the checks written for it.
import { expect, it } from "vitest";
import { openState, type ScreenState } from "../screens/states";
import type { Harness, OpenPage } from "./harness";

export type StateChecks = Record<string, (open: OpenPage) => Promise<void>>;

export function checkEachState(harness: () => Harness, states: ScreenState[], checks: StateChecks): void {
  it.each(states.map((state) => [state.name, state] as const))("%s", async (name, state) => {
    const check = checks[name];
    if (!check) throw new Error(`no checks for the state ${name}`);
    const open = await openState(harness(), state);
    await check(open);
    expect(open.pageErrors).toEqual([]);
    await open.close();
  });
}
