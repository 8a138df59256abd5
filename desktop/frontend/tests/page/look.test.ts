// Colour schemes, motion and high contrast, and the Live tab's activity dot.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { activityEvent, makeSnapshot } from "../../src/testing/fixtures";
import { openPage, startHarness, type Harness } from "./harness";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const T0 = Date.UTC(2026, 11, 17, 9, 0, 0);

const tokens = (page: Page, names: string[]) =>
  page.evaluate((list) => {
    const style = getComputedStyle(document.documentElement);
    return Object.fromEntries(list.map((name) => [name, style.getPropertyValue(name).trim()]));
  }, names);

function hex(value: string): number[] {
  return [1, 3, 5].map((i) => parseInt(value.slice(i, i + 2), 16));
}

function mix(top: string, bottom: string, share: number): string {
  const a = hex(top);
  const b = hex(bottom);
  return `#${a.map((v, i) => Math.round(v * share + b[i] * (1 - share)).toString(16).padStart(2, "0")).join("")}`;
}

describe("colour schemes", () => {
  const expected = {
    light: { "--paper": "#fafaf7", "--ink": "#181918", "--mute": "#72736f", "--line": "#dadbd5", "--accent": "#a84d00", "--alert": "#d83a32" },
    dark: { "--paper": "#151615", "--ink": "#eeeee8", "--mute": "#a2a39a", "--line": "#393b35", "--accent": "#f58a24", "--alert": "#e0615b" },
  } as const;

  it.each(["light", "dark"] as const)("%s scheme", async (scheme) => {
    const { page, close } = await openPage(harness, {
      colorScheme: scheme,
      responses: { desktop_snapshot: { result: makeSnapshot({ update: { ready: "0.15.0" } }) } },
    });
    await expect.poll(() => page.locator(".status").textContent()).toBe("Synced");
    const values = await tokens(page, [
      ...Object.keys(expected[scheme]),
      "--accent-fill",
      "--on-accent",
      "--accent-wash-4",
      "--accent-wash-6",
      "--accent-wash-10",
      "--ink-wash-5",
      "--flow-base",
    ]);
    expect(values).toMatchObject(expected[scheme]);
    expect(values["--accent-fill"]).toBe("#f58a24");
    expect(values["--on-accent"]).toBe("#181918");
    expect(values["--alert"]).toBe(scheme === "light" ? "#d83a32" : mix("#d83a32", "#ffffff", 0.8));
    // The precomputed mixes agree with the scheme's own tokens.
    const { "--paper": paper, "--ink": ink, "--line": line, "--accent": accent } = values;
    expect(values["--accent-wash-4"]).toBe(mix(accent, paper, 0.04));
    expect(values["--accent-wash-6"]).toBe(mix(accent, paper, 0.06));
    expect(values["--accent-wash-10"]).toBe(mix(accent, paper, 0.1));
    expect(values["--ink-wash-5"]).toBe(mix(ink, paper, 0.05));
    expect(values["--flow-base"]).toBe(mix(accent, line, 0.45));

    const sheet = await page.locator("#root").evaluate((root) => {
      const style = getComputedStyle(root);
      return { background: style.backgroundColor, colour: style.color, radius: style.borderRadius };
    });
    const rgb = (value: string) => `rgb(${hex(value).join(", ")})`;
    expect(sheet).toEqual({ background: rgb(expected[scheme]["--paper"]), colour: rgb(expected[scheme]["--ink"]), radius: "12px" });
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe("rgba(0, 0, 0, 0)");
    expect(await page.locator(".update-banner").evaluate((el) => getComputedStyle(el).backgroundColor)).toBe(
      rgb(values["--accent-wash-4"]),
    );
    const logo = await page.locator(".app-footer img").evaluate((img) => (img as HTMLImageElement).currentSrc);
    expect(logo).toMatch(scheme === "dark" ? /\/assets\/zantrove-dark-[\w-]{8}\.svg$/ : /\/assets\/logo-[\w-]{8}\.svg$/);
    expect(await page.evaluate(() => document.fonts.check("13px Inter"))).toBe(true);
    await close();
  });
});

describe("live activity dot and motion", () => {
  async function withStartedExchange(reducedMotion: "reduce" | "no-preference") {
    const opened = await openPage(harness, {
      clockAt: T0,
      reducedMotion,
      responses: { desktop_snapshot: { result: makeSnapshot() } },
    });
    const { page, mock } = opened;
    await expect.poll(() => page.locator(".status").textContent()).toBe("Synced");
    await mock.emit("activity", activityEvent("x1", T0, "started"));
    return opened;
  }

  it("blinks on the Live tab only while another tab is selected", async () => {
    const { page, close } = await withStartedExchange("no-preference");
    expect(await page.locator(".tab-dot").count()).toBe(0);
    await page.click("#tab-agents");
    const dot = page.getByRole("img", { name: "active" });
    expect(await dot.count()).toBe(1);
    expect(await page.locator("#tab-live .tab-dot").evaluate((el) => el.getAnimations().length)).toBe(1);
    expect(await page.locator(".tab-panel").evaluate((el) => getComputedStyle(el).animationName)).toBe("exchange-in");
    await close();
  });

  it("goes once the exchange finishes", async () => {
    const { page, mock, close } = await withStartedExchange("no-preference");
    await page.click("#tab-setup");
    expect(await page.locator(".tab-dot").count()).toBe(1);
    await mock.emit("activity", activityEvent("x1", T0 + 10, "completed"));
    await expect.poll(() => page.locator(".tab-dot").count()).toBe(0);
    await close();
  });

  it("goes 15 minutes after a started tool call, within a second of the clock", async () => {
    const { page, close } = await withStartedExchange("no-preference");
    await page.click("#tab-agents");
    await page.clock.runFor(15 * 60 * 1000);
    expect(await page.locator(".tab-dot").count()).toBe(1);
    await page.clock.runFor(1000);
    await expect.poll(() => page.locator(".tab-dot").count()).toBe(0);
    await close();
  });

  it("stands still under reduced motion", async () => {
    const { page, close } = await withStartedExchange("reduce");
    await page.click("#tab-agents");
    expect(await page.locator(".tab-dot").count()).toBe(1);
    const motion = await page.evaluate(() => ({
      animations: document.getAnimations().length,
      dot: getComputedStyle(document.querySelector(".tab-dot")!).animationName,
      panel: getComputedStyle(document.querySelector(".tab-panel")!).animationName,
      link: getComputedStyle(document.querySelector(".tab")!).transitionDuration,
    }));
    expect(motion).toEqual({ animations: 0, dot: "none", panel: "none", link: "0s" });
    await close();
  });
});

describe("forced colours", () => {
  it("drops the pencil masks and draws plain lines", async () => {
    const { page, close } = await openPage(harness, {
      forcedColors: "active",
      responses: { desktop_snapshot: { result: makeSnapshot() } },
    });
    await expect.poll(() => page.locator(".status").textContent()).toBe("Synced");
    const underline = await page.locator("#tab-live").evaluate((tab) => {
      const style = getComputedStyle(tab, "::after");
      return { mask: style.getPropertyValue("-webkit-mask-image"), height: style.height };
    });
    expect(underline).toEqual({ mask: "none", height: "2px" });
    await page.click("#tab-workspace");
    const border = await page.locator(".create-workspace").evaluate((box) => {
      const style = getComputedStyle(box, "::before");
      return { mask: style.getPropertyValue("-webkit-mask-image"), style: style.borderTopStyle };
    });
    expect(border).toEqual({ mask: "none", style: "solid" });
    await close();
  });

  it("masks the underline and the box border otherwise", async () => {
    const { page, close } = await openPage(harness, { responses: { desktop_snapshot: { result: makeSnapshot() } } });
    await expect.poll(() => page.locator(".status").textContent()).toBe("Synced");
    const mask = await page.locator("#tab-live").evaluate((tab) => getComputedStyle(tab, "::after").getPropertyValue("-webkit-mask-image"));
    expect(mask).toMatch(/^url\("data:image\/svg\+xml,.*\), url\("data:image\/svg\+xml,/);
    await close();
  });
});
