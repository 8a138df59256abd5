import { describe, expect, it } from "vitest";
import { agentDotClass, agentStatusRank, agentWork, sortAgents } from "./agents";
import { agent, runtime } from "./testing/liveFixtures";

describe("agent order", () => {
  it("puts working, idle and error first, then the rest by name", () => {
    const agents = [
      agent("1", "idle one", runtime("idle")),
      agent("2", "worker", runtime("working")),
      agent("3", "zeta", runtime("paused")),
      agent("4", "broken", runtime("error")),
      agent("5", "absent", null),
    ];
    expect(sortAgents(agents).map((a) => a.name)).toEqual(["worker", "idle one", "broken", "absent", "zeta"]);
    expect(agents.map((a) => a.id)).toEqual(["1", "2", "3", "4", "5"]);
  });

  it("compares names the locale's way, not by code unit", () => {
    const agents = [agent("1", "Beta", runtime("working")), agent("2", "alpha", runtime("working"))];
    expect(sortAgents(agents).map((a) => a.name)).toEqual(["alpha", "Beta"]);
  });

  it.each<[string, ReturnType<typeof runtime> | null, number, string | null]>([
    ["working", runtime("working"), 0, "is-ok"],
    ["idle", runtime("idle"), 1, null],
    ["error", runtime("error"), 2, "is-alert"],
    ["an unknown status", runtime("sleeping"), 3, "is-off"],
    ["a status named like an object member", runtime("constructor"), 3, "is-off"],
    ["no runtime", null, 3, "is-off"],
  ])("%s", (_, agentRuntime, rank, dot) => {
    const subject = agent("1", "a", agentRuntime);
    expect(agentStatusRank(subject)).toBe(rank);
    expect(agentDotClass(subject)).toBe(dot);
  });
});

describe("agent row text", () => {
  it.each<[string, ReturnType<typeof agent>, string, string]>([
    [
      "work and folder",
      agent("1", "a", runtime("working", { currentWork: "Fixing the build", cwd: "/src/app" }), "Builds things"),
      "Fixing the build · /src/app",
      "Fixing the build · /src/app",
    ],
    ["no runtime, a description", agent("1", "a", null, "Reviews pull requests"), "Reviews pull requests", "Reviews pull requests"],
    ["no runtime, no description", agent("1", "a", null), "", ""],
    ["empty work, no description: the status", agent("1", "a", runtime("idle")), "idle", "idle"],
    ["empty work: the description", agent("1", "a", runtime("idle", { cwd: "/w" }), "Writes docs"), "Writes docs · /w", "Writes docs · /w"],
  ])("%s", (_, subject, text, title) => {
    expect(agentWork(subject)).toEqual({ text, title });
  });
});
