// Renders every screen state to `<name>-light.png` and `<name>-dark.png` with the built bundle.
/// <reference types="vite/client" />
import { mkdir, rm } from "node:fs/promises";
import { join } from "node:path";
import { startHarness, type Harness } from "../page/harness";
import { openState, type ScreenState } from "./states";

const SCHEMES = ["light", "dark"] as const;
const PARALLEL = 3;
const WINDOW = { width: 400, height: 640 };

// Every table of this folder, in file name order.
const tables = import.meta.glob<{ states?: ScreenState[] }>("./*.states.ts", { eager: true });

export function loadStates(): ScreenState[] {
  const states: ScreenState[] = [];
  for (const file of Object.keys(tables).sort()) {
    const table = tables[file].states;
    if (!Array.isArray(table)) throw new Error(`${file} exports no states table`);
    states.push(...table);
  }
  const seen = new Set<string>();
  for (const { name } of states) {
    if (!/^[a-z0-9-]+$/.test(name)) throw new Error(`state name "${name}" is not a plain file name`);
    if (seen.has(name)) throw new Error(`state name "${name}" is used twice`);
    seen.add(name);
  }
  return states;
}

async function renderOne(harness: Harness, state: ScreenState, scheme: (typeof SCHEMES)[number], outDir: string) {
  const open = await openState(harness, state, { colorScheme: scheme });
  try {
    const { page } = open;
    // No hover left over from the clicks that reached the state.
    await page.mouse.move(0, 0);
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    // A state taller than the window is shown whole: the window grows by what its scrolling area hides.
    const hidden = await page.evaluate(() => {
      const area = document.querySelector(".page");
      return area ? area.scrollHeight - area.clientHeight : 0;
    });
    if (hidden > 0) await page.setViewportSize({ width: WINDOW.width, height: WINDOW.height + hidden });
    await page.screenshot({
      path: join(outDir, `${state.name}-${scheme}.png`),
      animations: "disabled",
      caret: "hide",
      omitBackground: true,
    });
    const errors = [...open.pageErrors, ...open.consoleErrors];
    if (errors.length > 0) throw new Error(`the page reported: ${errors.join("; ")}`);
  } finally {
    await open.close();
  }
}

// Renders the states whose names contain one of `filters` (all when none is given); answers the failures.
export async function renderScreens(outDir: string, filters: string[]): Promise<string[]> {
  const all = loadStates();
  const chosen = filters.length === 0 ? all : all.filter((s) => filters.some((f) => s.name.includes(f)));
  if (chosen.length === 0) throw new Error(`no state matches ${filters.join(", ")}`);
  if (filters.length === 0) await rm(outDir, { recursive: true, force: true });
  await mkdir(outDir, { recursive: true });

  const jobs = chosen.flatMap((state) => SCHEMES.map((scheme) => ({ state, scheme })));
  const failures: string[] = [];
  const harness = await startHarness();
  try {
    let next = 0;
    const worker = async () => {
      while (next < jobs.length) {
        const { state, scheme } = jobs[next++];
        try {
          await renderOne(harness, state, scheme, outDir);
        } catch (error) {
          failures.push(`${state.name} (${scheme}): ${error instanceof Error ? error.message : String(error)}`);
        }
      }
    };
    await Promise.all(Array.from({ length: PARALLEL }, worker));
  } finally {
    await harness.close();
  }
  console.log(`screens: ${jobs.length - failures.length} of ${jobs.length} images in ${outDir}`);
  return failures;
}
