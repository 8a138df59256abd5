// Sign-in, wizard, Setup tab and uninstall report with the keyboard alone: every control in the Tab order, named,
// with a visible focus ring, and working with Enter or Space.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { states as setupStates } from "../screens/setup.states";
import { onTab, openState, type ScreenState } from "../screens/states";
import { states as uninstallStates } from "../screens/uninstall.states";
import { states as wizardStates } from "../screens/wizard.states";
import { startHarness, type Harness } from "./harness";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const all = [...wizardStates, ...setupStates, ...uninstallStates];
const state = (name: string): ScreenState => all.find((s) => s.name === name)!;

// The controls a person can use, in document order, each marked with its position (a closed disclosure hides
// its own).
const controls = (page: Page) =>
  page.evaluate(() => {
    const found = Array.from(
      document.querySelectorAll<HTMLElement>("button:not(:disabled), input:not(:disabled), summary"),
    ).filter((element) => element.checkVisibility());
    found.forEach((element, n) => (element.dataset.control = String(n)));
    return found.length;
  });

interface Stop {
  control: string | undefined;
  name: string;
  outline: string;
}

// Presses Tab until the focus leaves the page's controls; answers each stop.
async function tabThrough(page: Page, limit: number): Promise<Stop[]> {
  const stops: Stop[] = [];
  for (let n = 0; n <= limit; n++) {
    await page.keyboard.press("Tab");
    const stop = await page.evaluate(() => {
      const element = document.activeElement as HTMLElement | null;
      if (!element || element === document.body) return null;
      const label = element.closest("label");
      const name = (label ?? element).textContent?.trim() ?? "";
      const style = getComputedStyle(element);
      return { control: element.dataset.control, name, outline: `${style.outlineStyle} ${style.outlineWidth}` };
    });
    if (stop === null) break;
    stops.push(stop);
  }
  return stops;
}

describe("keyboard", () => {
  it.each([
    "wizard-signed-out",
    "wizard-sign-in-code",
    "wizard-shadowed-cli",
    "wizard-no-agents",
    "setup-healthy",
    "setup-confirm-uninstall",
    "uninstall-report",
  ])("%s: every control is reached in order, named and ringed", async (name) => {
    const open = await openState(harness, state(name));
    const { page } = open;
    const count = await controls(page);
    // Tab starts over from the top, not from the last click that reached the state.
    await page.evaluate(() => {
      document.body.tabIndex = -1;
      document.body.focus();
    });
    const stops = await tabThrough(page, count + 5);
    expect(stops.map((stop) => Number(stop.control))).toEqual(Array.from({ length: count }, (_, n) => n));
    for (const stop of stops) {
      expect(stop.name, `control ${stop.control}`).not.toBe("");
      expect(stop.outline, stop.name).toBe("solid 2px");
    }
    await open.close();
  });

  it("works the Setup tab with Enter and Space", async () => {
    const open = await openState(harness, { ...state("setup-healthy"), reach: onTab("setup") });
    const { page, mock } = open;
    const focus = async (text: string) => {
      for (let n = 0; n < 40; n++) {
        await page.keyboard.press("Tab");
        const name = await page.evaluate(() => {
          const element = document.activeElement;
          return (element?.closest("label") ?? element)?.textContent ?? "";
        });
        if (name.startsWith(text)) return;
      }
      throw new Error(`${text} is not in the Tab order`);
    };
    await focus("zantrove skill");
    await page.keyboard.press(" ");
    expect(await page.getByRole("checkbox", { name: /^zantrove skill/ }).isChecked()).toBe(false);
    await focus("Diagnostics");
    await page.keyboard.press("Enter");
    expect(await page.locator(".diagnostics").getAttribute("open")).toBe("");
    await focus("Export logs");
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await mock.calls("export_logs")).length).toBe(1);
    await focus("Uninstall zantrove");
    await page.keyboard.press(" ");
    await page.getByRole("button", { name: "Confirm uninstall" }).waitFor();
    await open.close();
  });
});
