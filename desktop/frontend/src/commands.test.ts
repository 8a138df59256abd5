import { describe, expect, it } from "vitest";
import { withFirstSnapshotStarted, type CommandClient } from "./commands";
import type { DesktopSnapshot } from "./types";

// A client whose snapshot calls are recorded and settle only when the test says so.
function recordingClient() {
  const calls: { cursor: string | null; resolve(s: DesktopSnapshot): void; reject(e: unknown): void }[] = [];
  const client = {
    snapshot: (cursor: string | null) =>
      new Promise<DesktopSnapshot>((resolve, reject) => calls.push({ cursor, resolve, reject })),
  } as unknown as CommandClient;
  return { client, calls };
}

const snapshotNamed = (name: string) => ({ appVersion: name }) as unknown as DesktopSnapshot;
const settled = () => new Promise((done) => setTimeout(done, 0));

describe("withFirstSnapshotStarted", () => {
  it("asks at once, and the first call without a cursor takes that answer; later calls ask again", async () => {
    const { client, calls } = recordingClient();
    const started = withFirstSnapshotStarted(client);
    expect(calls.map((c) => c.cursor)).toEqual([null]);

    const first = started.snapshot(null);
    expect(calls).toHaveLength(1);
    calls[0].resolve(snapshotNamed("early"));
    await expect(first).resolves.toEqual(snapshotNamed("early"));

    const second = started.snapshot(null);
    expect(calls.map((c) => c.cursor)).toEqual([null, null]);
    calls[1].resolve(snapshotNamed("second"));
    await expect(second).resolves.toEqual(snapshotNamed("second"));
  });

  it("gives the early call's failure to the first call, even when it failed before that call", async () => {
    const { client, calls } = recordingClient();
    const started = withFirstSnapshotStarted(client);
    calls[0].reject("The desktop command bridge is not available.");
    await settled();
    await expect(started.snapshot(null)).rejects.toBe("The desktop command bridge is not available.");
  });

  it("makes a first call with a cursor wait for the early one, whatever became of it, before asking", async () => {
    for (const settle of ["resolve", "reject"] as const) {
      const { client, calls } = recordingClient();
      const started = withFirstSnapshotStarted(client);
      const withCursor = started.snapshot("cursor-2");
      await settled();
      expect(calls.map((c) => c.cursor)).toEqual([null]);

      if (settle === "resolve") calls[0].resolve(snapshotNamed("early"));
      else calls[0].reject("failed");
      await settled();
      expect(calls.map((c) => c.cursor)).toEqual([null, "cursor-2"]);
      calls[1].resolve(snapshotNamed("own"));
      await expect(withCursor).resolves.toEqual(snapshotNamed("own"));
    }
  });

  it("leaves every other command to the client", () => {
    const { client } = recordingClient();
    const signOut = () => Promise.resolve();
    const started = withFirstSnapshotStarted({ ...client, signOut } as CommandClient);
    expect(started.signOut).toBe(signOut);
  });
});
