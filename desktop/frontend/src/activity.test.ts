import { describe, expect, it } from "vitest";
import {
  applyLiveEvent,
  joinActivity,
  mergeActivityEvent,
  pruneActivity,
  type ActivityLink,
  type LinkMap,
} from "./activity";
import { activityEvent as item } from "./testing/fixtures";
import type { ActivityEvent } from "./types";

const MIN = 60_000;

function fold(events: ActivityEvent[]): LinkMap {
  const links: LinkMap = new Map();
  for (const event of events) mergeActivityEvent(links, event);
  return links;
}

const summary = (link: ActivityLink | undefined) =>
  link && { phase: link.phase, startedAt: link.startedAt, endedAt: link.endedAt, error: link.error, detail: link.detail };

describe("mergeActivityEvent", () => {
  it.each<[string, ActivityEvent[], ReturnType<typeof summary>]>([
    [
      "a started item and its completion make one completed link with both times",
      [item("x", 100, "started"), item("x", 250, "completed")],
      { phase: "completed", startedAt: 100, endedAt: 250, error: null, detail: "ask_agent" },
    ],
    [
      "a completion alone starts and ends at its own time",
      [item("x", 300, "completed")],
      { phase: "completed", startedAt: 300, endedAt: 300, error: null, detail: "ask_agent" },
    ],
    [
      "a failure carries its error",
      [item("x", 100, "started"), item("x", 200, "failed", { error: "peer gone" })],
      { phase: "failed", startedAt: 100, endedAt: 200, error: "peer gone", detail: "ask_agent" },
    ],
    [
      "a finish takes its time even when earlier than the start",
      [item("x", 500, "started"), item("x", 400, "completed")],
      { phase: "completed", startedAt: 500, endedAt: 400, error: null, detail: "ask_agent" },
    ],
    [
      "a later start replaces a finished link with a fresh one",
      [item("x", 100, "started"), item("x", 200, "failed", { error: "e" }), item("x", 300, "started", { detail: "ping_agent" })],
      { phase: "started", startedAt: 300, endedAt: null, error: null, detail: "ping_agent" },
    ],
    [
      "a start that is not later changes nothing",
      [item("x", 100, "started"), item("x", 200, "completed"), item("x", 200, "started", { detail: "ping_agent" })],
      { phase: "completed", startedAt: 100, endedAt: 200, error: null, detail: "ask_agent" },
    ],
    [
      "an earlier start after a start changes nothing",
      [item("x", 100, "started"), item("x", 50, "started", { detail: "ping_agent" })],
      { phase: "started", startedAt: 100, endedAt: null, error: null, detail: "ask_agent" },
    ],
  ])("%s", (_, events, expected) => {
    const links = fold(events);
    expect(links.size).toBe(1);
    expect(summary(links.get("x"))).toEqual(expected);
  });
});

describe("pruneActivity", () => {
  const now = 100 * MIN;
  const ids = (links: ActivityLink[]) => links.map((link) => link.id);

  it.each<[string, ActivityEvent[], string[]]>([
    ["an item without a peer never shows", [item("a", now, "started", { peer: null })], []],
    ["a link exactly 15 minutes old stays", [item("a", now - 15 * MIN, "completed")], ["a"]],
    ["a finished link older than 15 minutes goes", [item("a", now - 15 * MIN - 1, "completed")], []],
    ["a started tool call older than 15 minutes goes", [item("a", now - 15 * MIN - 1, "started")], []],
    ["a started ping answer stays for 60 minutes", [item("a", now - 60 * MIN, "started", { kind: "ping_answer" })], ["a"]],
    ["a started ping answer older than 60 minutes goes", [item("a", now - 60 * MIN - 1, "started", { kind: "ping_answer" })], []],
    [
      "a finished ping answer keeps the 15 minute window",
      [item("a", now - 20 * MIN, "started", { kind: "ping_answer" }), item("a", now - 16 * MIN, "completed", { kind: "ping_answer" })],
      [],
    ],
    [
      "a finished link counts from its end",
      [item("a", now - 30 * MIN, "started"), item("a", now - 10 * MIN, "completed")],
      ["a"],
    ],
    [
      "newest first by the link's time",
      [item("a", now - 3 * MIN, "completed"), item("b", now - MIN, "started"), item("c", now - 9 * MIN, "started"), item("c", now - 2 * MIN, "failed")],
      ["b", "c", "a"],
    ],
  ])("%s", (_, events, expected) => {
    expect(ids(pruneActivity(fold(events), now))).toEqual(expected);
  });

  it("keeps the newest 20 of 25", () => {
    const events = Array.from({ length: 25 }, (_, n) => item(`l${n}`, now - n * 1000, "completed"));
    expect(ids(pruneActivity(fold(events), now))).toEqual(Array.from({ length: 20 }, (_, n) => `l${n}`));
  });
});

describe("joinActivity", () => {
  const now = 1_000_000;
  const live = (events: ActivityEvent[]) => events.reduce<ActivityLink[]>((list, e) => applyLiveEvent(list, e, now), []);

  it("sorts the snapshot's items by time before folding them", () => {
    const links = joinActivity([item("x", now - 10, "completed"), item("x", now - 50, "started")], [], now);
    expect(summary(links[0])).toMatchObject({ phase: "completed", startedAt: now - 50, endedAt: now - 10 });
  });

  it.each<[string, ActivityEvent[], ActivityEvent[], ReturnType<typeof summary>]>([
    [
      "a live link missing from the snapshot is added",
      [],
      [item("x", now - 5, "started")],
      { phase: "started", startedAt: now - 5, endedAt: null, error: null, detail: "ask_agent" },
    ],
    [
      "a finished live link wins over a started one of the snapshot",
      [item("x", now - 5, "started")],
      [item("x", now - 50, "completed")],
      { phase: "completed", startedAt: now - 50, endedAt: now - 50, error: null, detail: "ask_agent" },
    ],
    [
      "a later live link wins",
      [item("x", now - 50, "started"), item("x", now - 40, "completed")],
      [item("x", now - 10, "started", { detail: "ping_agent" })],
      { phase: "started", startedAt: now - 10, endedAt: null, error: null, detail: "ping_agent" },
    ],
    [
      "an older started live link loses to the snapshot's finished one",
      [item("x", now - 50, "started"), item("x", now - 40, "failed", { error: "e" })],
      [item("x", now - 50, "started")],
      { phase: "failed", startedAt: now - 50, endedAt: now - 40, error: "e", detail: "ask_agent" },
    ],
  ])("%s", (_, snapshotItems, liveEvents, expected) => {
    const links = joinActivity(snapshotItems, live(liveEvents), now);
    expect(links).toHaveLength(1);
    expect(summary(links[0])).toEqual(expected);
  });

  it("prunes at the given time", () => {
    expect(joinActivity([item("x", now - 15 * MIN - 1, "completed")], [], now)).toEqual([]);
  });
});

describe("applyLiveEvent", () => {
  it("leaves the earlier list and its links untouched", () => {
    const first = applyLiveEvent([], item("x", 10, "started"), 20);
    const second = applyLiveEvent(first, item("x", 15, "completed"), 20);
    expect(first[0].phase).toBe("started");
    expect(first[0].endedAt).toBeNull();
    expect(second[0].phase).toBe("completed");
  });
});
