import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { makeSnapshot } from "../../src/testing/fixtures";
import { openPage, startHarness, type Harness } from "./harness";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

describe("first page", () => {
  it("asks for the snapshot with a null cursor and shows it", async () => {
    const snapshot = makeSnapshot();
    const { page, mock, context, consoleErrors } = await openPage(harness, {
      responses: { desktop_snapshot: { result: snapshot } },
    });
    await expect.poll(() => page.textContent("#snapshot")).toContain("Design crew");
    const calls = await mock.calls("desktop_snapshot");
    expect(calls[0].args).toEqual({ agentCursor: null });
    expect(consoleErrors).toEqual([]);
    await context.close();
  });

  it("shows the command's message when the snapshot fails", async () => {
    const { page, context } = await openPage(harness, {
      responses: {
        desktop_snapshot: { error: { operation: "desktop_snapshot", message: "Daemon gone.", retryable: false } },
      },
    });
    await expect.poll(() => page.textContent("[role=alert]")).toBe("Daemon gone.");
    await context.close();
  });
});
