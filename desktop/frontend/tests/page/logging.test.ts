// The page's own records reach the desktop through client_log.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { makeSnapshot } from "../../src/testing/fixtures";
import { openPage, startHarness, type Harness, type MockBridge } from "./harness";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const records = async (mock: MockBridge) =>
  (await mock.calls("client_log")).map((call) => (call.args as { record: Record<string, unknown> }).record);

// What the desktop decodes: these five keys at most, an error of name, message and stack.
function decodesStrictly(record: Record<string, unknown>) {
  expect(Object.keys(record).every((key) => ["level", "msg", "scope", "source", "error"].includes(key))).toBe(true);
  expect(Number.isInteger(record.level)).toBe(true);
  expect(typeof record.msg).toBe("string");
  expect(record.scope).toBe("ui");
  if ("source" in record) expect(typeof record.source).toBe("string");
  if ("error" in record) {
    const error = record.error as Record<string, unknown>;
    expect(Object.keys(error).every((key) => ["name", "message", "stack"].includes(key))).toBe(true);
    expect(typeof error.name).toBe("string");
    expect(typeof error.message).toBe("string");
    if ("stack" in error) expect(typeof error.stack).toBe("string");
  }
}

describe("page logging", () => {
  it("sends window errors, rejections and console output as records", async () => {
    const { page, mock, close } = await openPage(harness, { responses: { desktop_snapshot: { result: makeSnapshot() } } });
    await expect.poll(() => page.locator(".status").textContent()).toBe("Synced");
    await page.evaluate(() => {
      window.dispatchEvent(
        new ErrorEvent("error", { error: new RangeError("out of range"), filename: "zantrove://app/x.js", lineno: 3, colno: 14 }),
      );
      setTimeout(() => {
        throw new TypeError("thrown later");
      });
      void Promise.reject(new Error("nobody waits"));
      console.warn("low disk", 42);
      console.error("save failed:", new SyntaxError("bad json"));
    });
    await expect.poll(async () => (await records(mock)).length).toBe(5);
    const sent = await records(mock);
    sent.forEach(decodesStrictly);
    const byMsg = (msg: string) => sent.filter((r) => r.msg === msg);
    const [synthetic, thrown] = byMsg("Uncaught exception.");
    expect(synthetic).toMatchObject({ level: 1, source: "zantrove://app/x.js:3:14", error: { name: "RangeError", message: "out of range" } });
    expect(thrown).toMatchObject({ level: 1, error: { name: "TypeError", message: "thrown later" } });
    expect(byMsg("Unhandled rejection.")).toMatchObject([{ level: 1, error: { name: "Error", message: "nobody waits" } }]);
    expect(byMsg("console.warn")).toEqual([{ level: 2, msg: "console.warn", scope: "ui", error: { name: "Console", message: "low disk 42" } }]);
    expect(byMsg("console.error")).toMatchObject([{ level: 1, error: { name: "SyntaxError", message: "bad json" } }]);
    expect((byMsg("console.error")[0].error as { stack: string }).stack).toMatch(/^SyntaxError: bad json\n/);
    expect(sent.filter((r) => r.msg !== "Uncaught exception.").every((r) => !("source" in r))).toBe(true);
    await close();
  });

  it("logs an uncaught render error as critical with the component stack", async () => {
    const broken = { ...makeSnapshot(), appVersion: { major: 0 } };
    const { mock, close } = await openPage(harness, { responses: { desktop_snapshot: { result: broken } } });
    await expect.poll(async () => (await records(mock)).map((r) => r.msg)).toContain("Uncaught render error.");
    const [record] = (await records(mock)).filter((r) => r.msg === "Uncaught render error.");
    decodesStrictly(record);
    expect(record.level).toBe(0);
    // The error's own stack, a line break, then where in the component tree it happened.
    expect((record.error as { stack: string }).stack).toMatch(/^Error: Minified React error #31;[\s\S]*\n\n\s+at span [\s\S]*at footer /);
    await close();
  });

  it("reports a failed activity subscription on the Live tab and in the log", async () => {
    const { page, mock, close } = await openPage(harness, {
      responses: {
        desktop_snapshot: { result: makeSnapshot() },
        "listen:activity": { error: "Command plugin:event|listen not allowed by ACL" },
      },
    });
    await expect.poll(() => page.getByRole("alert").textContent()).toBe(
      "Live activity could not start: Command plugin:event|listen not allowed by ACL",
    );
    const [record] = (await records(mock)).filter((r) => r.msg === "console.error");
    expect(record.error).toEqual({
      name: "Console",
      message: "Live activity subscription failed Command plugin:event|listen not allowed by ACL",
    });
    await close();
  });

  it("ignores a failing client_log", async () => {
    const { page, mock, pageErrors, close } = await openPage(harness, {
      responses: {
        desktop_snapshot: { result: makeSnapshot() },
        client_log: { error: { operation: "client_log", message: "invalid args `record`", retryable: false } },
      },
    });
    await expect.poll(() => page.locator(".status").textContent()).toBe("Synced");
    await page.evaluate(() => console.error("once"));
    await page.waitForTimeout(200);
    expect((await mock.calls("client_log")).length).toBe(1);
    expect(pageErrors).toEqual([]);
    expect(await page.locator(".status").textContent()).toBe("Synced");
    await close();
  });
});
