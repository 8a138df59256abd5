import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CommandClient } from "./commands";
import { usePageState } from "./pageState";
import { makeSnapshot } from "./testing/fixtures";
import type { DesktopSnapshot } from "./types";

// A client whose snapshot answers come from a list, one per call; other methods are spies.
function fakeClient(answers: (DesktopSnapshot | Error)[]) {
  const snapshot = vi.fn((_cursor: string | null) => {
    const next = answers.length > 1 ? answers.shift()! : answers[0];
    return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
  });
  const client = {
    snapshot,
    installIntegrations: vi.fn(() => Promise.resolve(null)),
    installCli: vi.fn(() => Promise.reject({ operation: "install_cli", message: "Disk full.", retryable: false })),
  } as unknown as CommandClient;
  return { client, snapshot };
}

const flush = () => act(async () => {
  await vi.advanceTimersByTimeAsync(0);
});

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("usePageState", () => {
  it("seeds the response policy from the first snapshot only", async () => {
    const { client } = fakeClient([
      makeSnapshot({ policy: { readOnly: false, networkAccess: true } }),
      makeSnapshot({ policy: { readOnly: true, networkAccess: false } }),
    ]);
    const { result } = renderHook(() => usePageState(client));
    expect(result.current.integrations.policy).toEqual({ readOnly: true, networkAccess: false });
    await flush();
    expect(result.current.integrations).toEqual({
      integrations: { installMcp: true, installSkills: true },
      policy: { readOnly: false, networkAccess: true },
    });
    act(() =>
      result.current.setIntegrations({
        integrations: { installMcp: false, installSkills: true },
        policy: { readOnly: false, networkAccess: false },
      }),
    );
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(result.current.integrations).toEqual({
      integrations: { installMcp: false, installSkills: true },
      policy: { readOnly: false, networkAccess: false },
    });
    await act(async () => {
      await result.current.configureAgents();
    });
    expect(client.installIntegrations).toHaveBeenCalledWith({
      integrations: { installMcp: false, installSkills: true },
      policy: { readOnly: false, networkAccess: false },
    });
  });

  it("does not seed the policy from a failed refresh", async () => {
    const { client } = fakeClient([new Error("down"), makeSnapshot({ policy: { readOnly: false, networkAccess: true } })]);
    const { result } = renderHook(() => usePageState(client));
    await flush();
    expect(result.current.errors.status).toBe("Status refresh failed: down");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(result.current.integrations.policy).toEqual({ readOnly: false, networkAccess: true });
    expect(result.current.errors.status).toBeUndefined();
  });

  it("sets now to the time of the last good refresh", async () => {
    vi.setSystemTime(50_000);
    const { client } = fakeClient([new Error("down"), makeSnapshot(), new Error("down")]);
    const { result } = renderHook(() => usePageState(client));
    const nowAfter = async (ms: number) => {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(ms);
      });
      return result.current.now;
    };
    expect(await nowAfter(0)).toBe(50_000);
    expect(await nowAfter(3000)).toBe(53_000);
    expect(await nowAfter(3000)).toBe(53_000);
  });

  it("answers whether an action ran, and keeps its failure in its slot", async () => {
    const { client, snapshot } = fakeClient([makeSnapshot()]);
    const { result } = renderHook(() => usePageState(client));
    await flush();
    let outcome: boolean | undefined;
    await act(async () => {
      outcome = await result.current.installCli();
    });
    expect(outcome).toBe(false);
    expect(result.current.errors.cli).toBe("Disk full.");
    expect(result.current.busy).toBeNull();
    expect(snapshot).toHaveBeenCalledTimes(1);

    let release!: () => void;
    const body = vi.fn(() => new Promise<void>((resolve) => (release = resolve)));
    let first!: Promise<boolean>;
    act(() => {
      first = result.current.run("setup", "restart", body);
    });
    expect(result.current.busy).toBe("restart");
    let second: boolean | undefined;
    await act(async () => {
      second = await result.current.run("cli", "cli-install", () => client.installCli());
    });
    expect(second).toBe(false);
    expect(result.current.errors.cli).toBe("Disk full.");
    expect(result.current.busy).toBe("restart");
    await act(async () => {
      release();
      outcome = await first;
    });
    expect(outcome).toBe(true);
    expect(result.current.busy).toBeNull();
    expect(snapshot).toHaveBeenCalledTimes(2);
  });
});
