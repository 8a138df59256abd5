// Serves the built page and drives it in Debian's Chromium with a mock desktop bridge.
import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";

export const DIST = resolve(import.meta.dirname, "../../dist");

// The policy the desktop puts on the entry page, without the allowances for inline style.
export const POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data:; connect-src 'self' https://api.workos.com";
// The desktop's own policy: WorkOS's widget adds style elements of its own, which it admits.
export const DESKTOP_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; connect-src https://api.workos.com";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
};

export interface StaticServer {
  url: string;
  close(): Promise<void>;
}

// Any path that is not a file of the build answers the entry page, as the desktop does.
export async function serveDist(policy = POLICY): Promise<StaticServer> {
  const server: Server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname);
    const file = normalize(join(DIST, path));
    let body: Buffer;
    let served = file;
    try {
      if (!file.startsWith(DIST + "/")) throw new Error("outside");
      body = await readFile(file);
    } catch {
      served = join(DIST, "index.html");
      body = await readFile(served);
    }
    const headers: Record<string, string> = { "content-type": TYPES[extname(served)] ?? "application/octet-stream" };
    if (served.endsWith(".html")) headers["content-security-policy"] = policy;
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const address = server.address();
  if (address === null || typeof address === "string") throw new Error("no address");
  return {
    url: `http://127.0.0.1:${address.port}/`,
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}

export interface Harness {
  browser: Browser;
  server: StaticServer;
  close(): Promise<void>;
}

export async function startHarness(policy = POLICY): Promise<Harness> {
  const server = await serveDist(policy);
  // launch() gives every browser a fresh temporary profile and removes it on close.
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    browser,
    server,
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

// One server and browser for all tests of a file; call at the file's top level.
export function harnessPerFile(policy = POLICY): () => Harness {
  let harness: Harness | undefined;
  beforeAll(async () => {
    harness = await startHarness(policy);
  });
  afterAll(async () => {
    await harness?.close();
  });
  return () => {
    if (harness === undefined) throw new Error("the harness has not started");
    return harness;
  };
}

export type Response = { result: unknown } | { error: unknown } | { hold: true };

export interface Call {
  name: string;
  args: Record<string, unknown> | undefined;
  at: number;
}

// Runs inside the page before its scripts: a bridge whose answers the test chooses.
function installMockBridge() {
  type Resp = { result: unknown } | { error: unknown } | { hold: true };
  const calls: { name: string; args: unknown; at: number }[] = [];
  const fallback: Record<string, Resp> = {};
  const queued: Record<string, Resp[]> = {};
  const held: { name: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const listeners: Record<string, Set<(payload: unknown) => void>> = {};
  const answer = (name: string, response: Resp | undefined): Promise<unknown> => {
    if (response === undefined) return Promise.resolve(null);
    if ("hold" in response) {
      return new Promise((resolve, reject) => held.push({ name, resolve, reject }));
    }
    if ("error" in response) return Promise.reject(response.error);
    return Promise.resolve(structuredClone(response.result));
  };
  const violations: string[] = [];
  document.addEventListener("securitypolicyviolation", (event) =>
    violations.push(`${event.violatedDirective} ${event.blockedURI}`),
  );
  const mock = {
    calls,
    violations,
    listens: [] as string[],
    held,
    set(name: string, response: Resp) {
      fallback[name] = response;
    },
    queue(name: string, response: Resp) {
      (queued[name] ??= []).push(response);
    },
    settle(name: string, response: { result: unknown } | { error: unknown }) {
      const index = held.findIndex((h) => h.name === name);
      if (index < 0) throw new Error(`no held call of ${name}`);
      const [h] = held.splice(index, 1);
      if ("error" in response) h.reject(response.error);
      else h.resolve(structuredClone(response.result));
    },
    emit(event: string, payload: unknown) {
      for (const listener of listeners[event] ?? []) listener(structuredClone(payload));
    },
    listenerCount(event: string) {
      return listeners[event]?.size ?? 0;
    },
  };
  (window as unknown as { __mock: typeof mock }).__mock = mock;
  (window as unknown as { __zantrove: unknown }).__zantrove = {
    invoke(name: string, args?: Record<string, unknown>) {
      calls.push({ name, args: args === undefined ? undefined : structuredClone(args), at: Date.now() });
      return answer(name, queued[name]?.shift() ?? fallback[name]);
    },
    listen(event: string, callback: (payload: unknown) => void) {
      mock.listens.push(event);
      const response = queued[`listen:${event}`]?.shift() ?? fallback[`listen:${event}`];
      if (response && "error" in response) return Promise.reject(response.error);
      const set = (listeners[event] ??= new Set());
      set.add(callback);
      return Promise.resolve(() => set.delete(callback));
    },
  };
}

// Lets timers that are due at the paused clock's time run, once the page has scheduled them.
export async function dueTimers(page: Page): Promise<void> {
  await page.clock.runFor(0);
}

export class MockBridge {
  constructor(readonly page: Page) {}

  set(name: string, response: Response): Promise<void> {
    return this.page.evaluate(([n, r]) => (window as any).__mock.set(n, r), [name, response] as const);
  }
  queue(name: string, response: Response): Promise<void> {
    return this.page.evaluate(([n, r]) => (window as any).__mock.queue(n, r), [name, response] as const);
  }
  settle(name: string, response: { result: unknown } | { error: unknown }): Promise<void> {
    return this.page.evaluate(([n, r]) => (window as any).__mock.settle(n, r), [name, response] as const);
  }
  emit(event: string, payload: unknown): Promise<void> {
    return this.page.evaluate(([e, p]) => (window as any).__mock.emit(e, p), [event, payload] as const);
  }
  async calls(name?: string): Promise<Call[]> {
    const all: Call[] = await this.page.evaluate(() => (window as any).__mock.calls);
    return name === undefined ? all : all.filter((c) => c.name === name);
  }
  violations(): Promise<string[]> {
    return this.page.evaluate(() => (window as any).__mock.violations);
  }
  held(): Promise<string[]> {
    return this.page.evaluate(() => (window as any).__mock.held.map((h: { name: string }) => h.name));
  }
}

export interface PageOptions {
  colorScheme?: "light" | "dark";
  reducedMotion?: "reduce" | "no-preference";
  forcedColors?: "active" | "none";
  // Responses set before the page's script runs, by command name (or "listen:<event>").
  responses?: Record<string, Response>;
  // Install Playwright's fake clock, paused at this time, before the page loads.
  clockAt?: number;
  // Runs before the page loads: routes, listeners, init scripts.
  before?: (page: Page) => Promise<unknown>;
}

export interface OpenPage {
  context: BrowserContext;
  page: Page;
  mock: MockBridge;
  consoleErrors: string[];
  pageErrors: string[];
  // Closes the page after checking that the policy refused nothing.
  close(): Promise<void>;
}

export async function openPage(harness: Harness, options: PageOptions = {}): Promise<OpenPage> {
  const context = await harness.browser.newContext({
    viewport: { width: 400, height: 640 },
    colorScheme: options.colorScheme ?? "light",
    reducedMotion: options.reducedMotion ?? "no-preference",
    forcedColors: options.forcedColors ?? "none",
    // Dates on the page are in the user's locale and time zone; tests fix both.
    locale: "en-US",
    timezoneId: "UTC",
  });
  context.setDefaultTimeout(5000);
  const page = await context.newPage();
  const consoleErrors: string[] = [];
  const pageErrors: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error") consoleErrors.push(message.text());
  });
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  if (options.clockAt !== undefined) {
    // Installed a minute early, as the clock runs until it is paused and may not be paused in its past.
    await page.clock.install({ time: options.clockAt - 60_000 });
    await page.clock.pauseAt(options.clockAt);
  }
  await page.addInitScript(installMockBridge);
  if (options.responses) {
    await page.addInitScript((responses) => {
      const mock = (window as any).__mock;
      for (const [name, response] of Object.entries(responses)) mock.set(name, response);
    }, options.responses);
  }
  await options.before?.(page);
  await page.goto(harness.server.url);
  if (options.clockAt !== undefined) {
    // The dashboard subscribes to activity in the same pass that starts its polling: once it has,
    // the first refresh is due, and it runs whether or not the paused clock already let it.
    await page.waitForFunction(() => (window as any).__mock.listens.length > 0);
    await page.clock.runFor(0);
  }
  const mock = new MockBridge(page);
  const close = async () => {
    const violations = await mock.violations();
    await context.close();
    if (violations.length > 0) throw new Error(`content security policy violations: ${violations.join(", ")}`);
  };
  return { context, page, mock, consoleErrors, pageErrors, close };
}
