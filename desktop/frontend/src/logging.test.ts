import { describe, expect, it, vi } from "vitest";
import { describeError, installPageLogging, renderErrorHandlers, sinkFor } from "./logging";
import type { ClientRecord } from "./types";

function withStack<E extends Error>(error: E, stack: string | undefined): E {
  Object.defineProperty(error, "stack", { value: stack });
  return error;
}

describe("describeError", () => {
  it.each<[string, unknown, unknown]>([
    ["a text", "bridge closed", { name: "Error", message: "bridge closed" }],
    [
      "a command error",
      { operation: "x", message: "It failed.", retryable: false },
      { name: "Error", message: "It failed." },
    ],
    ["a number", 7, { name: "Error", message: "7" }],
    [
      "an error without a stack",
      withStack(new TypeError("bad"), undefined),
      { name: "TypeError", message: "bad", stack: "TypeError: bad" },
    ],
    [
      "an error with a stack",
      withStack(new Error("top"), "  at a (x.js:1:2)  "),
      { name: "Error", message: "top", stack: "Error: top\n  at a (x.js:1:2)" },
    ],
    [
      "a chain of causes, one of them not an error",
      withStack(new Error("outer", { cause: withStack(new RangeError("inner", { cause: { code: 5 } }), "at b") }), "at a"),
      {
        name: "Error",
        message: "outer",
        stack: 'Error: outer\nat a\ncaused by: RangeError: inner\nat b\ncaused by: {"code":5}',
      },
    ],
  ])("%s", (_, value, expected) => {
    expect(describeError(value)).toEqual(expected);
  });

  it("follows at most eight errors, so a cycle ends", () => {
    const a = withStack(new Error("a"), undefined);
    const b = withStack(new Error("b", { cause: a }), undefined);
    (a as { cause?: unknown }).cause = b;
    const entries = describeError(b).stack?.split("\ncaused by: ");
    expect(entries).toEqual(["Error: b", "Error: a", "Error: b", "Error: a", "Error: b", "Error: a", "Error: b", "Error: a"]);
  });
});

function setup() {
  const records: ClientRecord[] = [];
  const listeners: Record<string, (event: never) => void> = {};
  const output: unknown[][] = [];
  const target = {
    addEventListener: ((type: string, listener: (event: never) => void) => {
      listeners[type] = listener;
    }) as unknown as Window["addEventListener"],
    console: {
      warn: (...args: unknown[]) => output.push(["warn", ...args]),
      error: (...args: unknown[]) => output.push(["error", ...args]),
    },
  };
  installPageLogging((record) => records.push(record), target);
  return { records, listeners, output, console: target.console };
}

describe("page logging", () => {
  it("forwards console warnings and errors after the console's own output", () => {
    const { records, output, console } = setup();
    console.warn("slow", 3, { a: 1 });
    const failure = withStack(new Error("broke"), undefined);
    console.error("while saving", failure);
    expect(output).toEqual([["warn", "slow", 3, { a: 1 }], ["error", "while saving", failure]]);
    expect(records).toEqual([
      { level: 2, msg: "console.warn", scope: "ui", error: { name: "Console", message: 'slow 3 {"a":1}' } },
      { level: 1, msg: "console.error", scope: "ui", error: { name: "Error", message: "broke", stack: "Error: broke" } },
    ]);
  });

  it("records window errors with their place and unhandled rejections", () => {
    const { records, listeners } = setup();
    const error = withStack(new Error("boom"), undefined);
    listeners.error({ filename: "http://x/assets/index.js", lineno: 4, colno: 9, error, message: "Uncaught Error: boom" } as never);
    listeners.error({ filename: "", lineno: 0, colno: 0, error: null, message: "Script error." } as never);
    listeners.unhandledrejection({ reason: "nope" } as never);
    expect(records).toEqual([
      {
        level: 1,
        msg: "Uncaught exception.",
        scope: "ui",
        source: "http://x/assets/index.js:4:9",
        error: { name: "Error", message: "boom", stack: "Error: boom" },
      },
      { level: 1, msg: "Uncaught exception.", scope: "ui", error: { name: "Error", message: "Script error." } },
      { level: 1, msg: "Unhandled rejection.", scope: "ui", error: { name: "Error", message: "nope" } },
    ]);
  });

  it("does not log what logging itself writes to the console", () => {
    const records: ClientRecord[] = [];
    const target = {
      addEventListener: (() => {}) as unknown as Window["addEventListener"],
      console: { warn: () => {}, error: () => {} } as Pick<Console, "warn" | "error">,
    };
    installPageLogging((record) => {
      records.push(record);
      target.console.error("sink complains");
    }, target);
    target.console.error("first");
    expect(records.map((r) => r.error?.message)).toEqual(["first"]);
  });
});

describe("render errors", () => {
  it.each([
    ["onUncaughtError", 0, "Uncaught render error."],
    ["onCaughtError", 1, "Caught render error."],
    ["onRecoverableError", 2, "Recovered render error."],
  ] as const)("%s is level %d", (callback, level, msg) => {
    const records: ClientRecord[] = [];
    const handlers = renderErrorHandlers((record) => records.push(record));
    handlers[callback](withStack(new Error("render"), "Error: render\n at C"), { componentStack: "\n    at Footer" });
    handlers[callback](withStack(new Error("plain"), undefined), { componentStack: "\n    at Panel" });
    expect(records).toEqual([
      { level, msg, scope: "ui", error: { name: "Error", message: "render", stack: "Error: render\n at C\n\n    at Footer" } },
      { level, msg, scope: "ui", error: { name: "Error", message: "plain", stack: "plain\n\n    at Panel" } },
    ]);
  });
});

describe("sinkFor", () => {
  it("drops a failed log call, whether it rejects or throws", async () => {
    const rejecting = vi.fn(() => Promise.reject({ operation: "client_log", message: "no", retryable: false }));
    sinkFor({ log: rejecting })({ level: 1, msg: "m", scope: "ui" });
    const throwing = vi.fn(() => {
      throw new Error("bridge gone");
    });
    expect(() => sinkFor({ log: throwing })({ level: 1, msg: "m", scope: "ui" })).not.toThrow();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(rejecting).toHaveBeenCalledTimes(1);
  });
});
