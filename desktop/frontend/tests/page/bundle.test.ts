// Checks the build output against what QtWebEngine 6.4 (Chromium 102) and the page's policy accept.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { DIST } from "./harness";

const assets = readdirSync(join(DIST, "assets"));
const read = (name: string) => readFileSync(join(DIST, "assets", name), "utf8");
const js = assets.filter((n) => n.endsWith(".js"));

interface ManifestChunk {
  file: string;
  isEntry?: boolean;
  isDynamicEntry?: boolean;
  imports?: string[];
  dynamicImports?: string[];
  css?: string[];
}
const manifest: Record<string, ManifestChunk> = JSON.parse(readFileSync(join(DIST, ".vite/manifest.json"), "utf8"));
const entry = manifest["index.html"];
const management = manifest["src/workspace-management.tsx"];
const base = (path: string) => path.replace(/^assets\//, "");
// The page's own files. The team-management chunk is WorkOS's widget with Radix Themes: its style sheet
// guards newer CSS with @supports, and its script is run under Chromium 102's API set by the module's tests.
const ownCss = (entry.css ?? []).map(base);
const ownJs = [base(entry.file)];

// Style rules that hold another block are CSS nesting; only group rules may hold rules.
export function nestedRules(text: string): string[] {
  const found: string[] = [];
  const stack: boolean[] = []; // whether the open block is a style rule
  let start = 0;
  let quote: string | null = null;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === "\\") i++;
      else if (c === quote) quote = null;
      continue;
    }
    if (c === '"' || c === "'") quote = c;
    else if (c === "/" && text[i + 1] === "*") i = text.indexOf("*/", i + 2) + 1;
    else if (c === "{") {
      const prelude = text.slice(start, i).trim();
      if (stack.length > 0 && stack[stack.length - 1]) found.push(prelude);
      const group = /^@(media|supports|layer|container|document|keyframes|-webkit-keyframes)\b/.test(prelude);
      const inKeyframes = stack.length > 0 && !stack[stack.length - 1] && /^(from|to|[\d.]+%)/.test(prelude);
      stack.push(!group && !prelude.startsWith("@") && !inKeyframes);
      start = i + 1;
    } else if (c === "}") {
      stack.pop();
      start = i + 1;
    } else if (c === ";") start = i + 1;
  }
  return found;
}

describe("build output", () => {
  it("has an entry page without inline script or style", () => {
    const html = readFileSync(join(DIST, "index.html"), "utf8");
    expect(html).not.toMatch(/<style/i);
    expect(html).not.toMatch(/\sstyle\s*=/i);
    expect(html).not.toMatch(/\son[a-z]+\s*=/i);
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
    expect(scripts).toHaveLength(1);
    for (const [, attributes, body] of scripts) {
      expect(attributes).toMatch(/type="module"/);
      expect(attributes).toMatch(/src="\/assets\/index-[\w-]{8}\.js"/);
      expect(body.trim()).toBe("");
    }
    expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]{8}\.css">/);
    expect(html).toContain('<div id="root"></div>');
  });

  it("ships the two Inter faces as files of its own", () => {
    expect(assets.filter((n) => /^Inter-Regular-[\w-]{8}\.woff2$/.test(n))).toHaveLength(1);
    expect(assets.filter((n) => /^Inter-SemiBold-[\w-]{8}\.woff2$/.test(n))).toHaveLength(1);
    expect(assets.filter((n) => n.endsWith(".woff2"))).toHaveLength(2);
  });

  it("uses no CSS newer than Chromium 102", () => {
    expect(ownCss.length).toBeGreaterThan(0);
    for (const name of ownCss) {
      const text = read(name);
      expect(text, name).not.toMatch(/color-mix\(/);
      expect(text, name).not.toMatch(/:has\(/);
      expect(text, name).not.toMatch(/@container|@scope|@starting-style/);
      expect(text, name).not.toMatch(/\b(oklch|oklab|lab|lch|color)\(/);
      expect(text, name).not.toMatch(/\d(dvh|svh|lvh|dvw|svw|lvw)\b/);
      expect(text, name).not.toMatch(/[{;](translate|scale|rotate|text-wrap)\s*:/);
      // Chromium 102 knows masks only with the -webkit- prefix.
      expect(text, name).not.toMatch(/[{;]mask(-[a-z]+)?\s*:/);
      expect(nestedRules(text), name).toEqual([]);
      expect(text, name).not.toMatch(/url\((["']?)(https?:)?\/\//);
    }
  });

  it("calls no script API newer than Chromium 102", () => {
    for (const name of ownJs) {
      const text = read(name);
      for (const api of [
        ".toSorted(",
        ".toReversed(",
        ".toSpliced(",
        "Promise.withResolvers",
        "Object.groupBy",
        "Map.groupBy",
        "Array.fromAsync",
        ".isWellFormed(",
        "AbortSignal.timeout",
        "AbortSignal.any",
      ]) {
        expect(text.includes(api), `${name} uses ${api}`).toBe(false);
      }
    }
  });

  it("evaluates no script text, in any chunk", () => {
    expect(js.length).toBe(2);
    for (const name of js) expect(read(name), name).not.toMatch(/\beval\(|new Function\(/);
  });
});

describe("team-management chunk", () => {
  // Strings that survive minification, one from each library of the widget.
  const markers = ["_widgets/UserManagement", "data-is-root-theme", "No QueryClient set"];

  it("is its own chunk and style sheet, loaded only by a dynamic import", () => {
    expect(management.isDynamicEntry).toBe(true);
    expect(management.file).toMatch(/^assets\/workspace-management-[\w-]{8}\.js$/);
    expect(management.css).toEqual([expect.stringMatching(/^assets\/workspace-management-[\w-]{8}\.css$/)]);
    expect(entry.dynamicImports).toEqual(["src/workspace-management.tsx"]);
    expect(entry.imports ?? []).toEqual([]);
    const html = readFileSync(join(DIST, "index.html"), "utf8");
    expect(html).not.toContain("workspace-management");
  });

  it("holds the widget's code, which the main chunk does not", () => {
    const main = read(base(entry.file));
    const chunk = read(base(management.file));
    for (const marker of markers) {
      expect(chunk, marker).toContain(marker);
      expect(main, marker).not.toContain(marker);
    }
    const mainCss = ownCss.map(read).join("");
    expect(mainCss).not.toContain(".radix-themes");
    expect(read(base(management.css![0]))).toContain(".radix-themes");
  });
});

describe("nesting detector", () => {
  it.each([
    ["a{color:red}@media (min-width:1px){a{color:blue}}", []],
    ["@keyframes x{0%{opacity:0}to{opacity:1}}", []],
    ['a[title="{"]{color:red}', []],
    ["a{color:red;&:hover{color:blue}}", ["&:hover"]],
    [".box{.x{color:red}}", [".x"]],
  ])("%s", (text, expected) => {
    expect(nestedRules(text)).toEqual(expected);
  });
});
