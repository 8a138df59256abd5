import { describe, expect, it } from "vitest";
import {
  endpointTable,
  layoutGraph,
  nodePosition,
  pathData,
  providerOf,
  withPeer,
  type EdgeGeometry,
  type GraphLayout,
} from "./graphLayout";
import { exchange } from "./testing/liveFixtures";

const positions = (layout: GraphLayout) =>
  Object.fromEntries(layout.nodes.map((n) => [n.name, [Math.round(n.x * 1000) / 1000, Math.round(n.y * 1000) / 1000]]));

const letters = (count: number) => Array.from({ length: count }, (_, i) => `agent-${String(i).padStart(2, "0")}`);

describe("graph nodes", () => {
  it("places one link alpha → beta across a 160 px graph, alpha first", () => {
    const layout = layoutGraph([exchange("1", "alpha", "beta")]);
    expect(layout.height).toBe(160);
    expect(layout.nodes.map((n) => [n.name, n.index])).toEqual([
      ["alpha", 0],
      ["beta", 1],
    ]);
    expect(positions(layout)).toEqual({ alpha: [292, 80], beta: [68, 80] });
  });

  it.each<[string, number, [number, number][], number]>([
    ["one node at the top centre", 1, [[180, 32]], 160],
    ["three nodes: top centre, lower right, lower left", 3, [[180, 32], [276.995, 104], [83.005, 104]], 160],
    ["four nodes: a full row, then one in the middle", 4, [[90, 32], [180, 32], [270, 32], [180, 96]], 160],
    ["five nodes: a last row of two", 5, [[90, 32], [180, 32], [270, 32], [120, 96], [240, 96]], 160],
    ["ten nodes grow the graph past 160 px", 10, [[90, 32], [180, 32], [270, 32], [90, 96], [180, 96], [270, 96], [90, 160], [180, 160], [270, 160], [180, 224]], 256],
  ])("%s", (_, count, expected, height) => {
    const points = Array.from({ length: count }, (_, k) => nodePosition(k, count)).map((p) => [
      Math.round(p.x * 1000) / 1000,
      Math.round(p.y * 1000) / 1000,
    ]);
    expect(points).toEqual(expected);
    expect(layoutGraph(letters(count).map((name) => exchange(name, name, name))).height).toBe(height);
  });

  it("puts agents that talk to each other next to each other", () => {
    const layout = layoutGraph([
      exchange("1", "delta", "alpha"),
      exchange("2", "beta", "echo"),
      exchange("3", "alpha", "charlie"),
      exchange("4", "echo", "foxtrot"),
    ]);
    // Code-unit order (capitals before lower case), each start walked depth-first.
    expect(layout.nodes.map((n) => n.name)).toEqual(["alpha", "charlie", "delta", "beta", "echo", "foxtrot"]);
    expect(layoutGraph([exchange("1", "beta", "Zed"), exchange("2", "alpha", "beta")]).nodes.map((n) => n.name)).toEqual([
      "Zed",
      "beta",
      "alpha",
    ]);
  });

  it("draws at most 20 agents, those of the newest exchanges, with older links listed but not drawn", () => {
    const names = letters(20);
    const newest = names.slice(0, 10).map((name, i) => exchange(`n${i}`, name, names[i + 10]));
    const links = [
      ...newest,
      exchange("new-pair", "late-1", "late-2"),
      exchange("half-new", names[0], "late-3"),
      exchange("old-known", names[3], names[4], "started"),
    ];
    const layout = layoutGraph(links);
    expect(layout.nodes.map((n) => n.name).sort()).toEqual([...names].sort());
    expect(layout.edges.map((e) => e.link.id)).toEqual([...newest.map((l) => l.id), "old-known"]);
    expect(layout.height).toBe(7 * 64);
  });

  it("still adds a later pair that fits after skipping one that does not", () => {
    const names = letters(19);
    const links = [
      ...names.slice(1).map((name, i) => exchange(`n${i}`, names[0], name)),
      exchange("too-many", "late-1", "late-2"),
      exchange("fits", "late-3", names[0]),
    ];
    expect(layoutGraph(links).nodes.map((n) => n.name)).toContain("late-3");
    expect(layoutGraph(links).nodes).toHaveLength(20);
  });

  it("marks the agents of started exchanges", () => {
    const layout = layoutGraph([exchange("1", "a", "b"), exchange("2", "b", "c", "started")]);
    expect(layout.nodes.map((n) => [n.name, n.started])).toEqual([
      ["a", false],
      ["b", true],
      ["c", true],
    ]);
  });
});

describe("graph edges", () => {
  const curve = (geometry: EdgeGeometry) => {
    if (geometry.kind !== "curve") throw new Error("not a curve");
    return geometry;
  };

  it("draws one edge between two agents, bowed by 8 and kept clear of both marks", () => {
    const [edge] = layoutGraph([exchange("1", "alpha", "beta")]).edges;
    // alpha (292, 80) → beta (68, 80): the direction is −x, its normal −y.
    expect(curve(edge.geometry)).toEqual({ kind: "curve", from: { x: 270, y: 80 }, control: { x: 180, y: 72 }, to: { x: 92, y: 80 } });
    expect(pathData(edge.geometry)).toBe("M 270 80 Q 180 72 92 80");
  });

  it("moves the two directions of a pair 3 units apart and bows each by 11", () => {
    const layout = layoutGraph([exchange("1", "alpha", "beta"), exchange("2", "beta", "alpha")]);
    expect(layout.edges.map((e) => [e.actor, e.peer])).toEqual([
      ["alpha", "beta"],
      ["beta", "alpha"],
    ]);
    const [there, back] = layout.edges.map((e) => curve(e.geometry));
    expect(there).toEqual({ kind: "curve", from: { x: 270, y: 77 }, control: { x: 180, y: 69 }, to: { x: 92, y: 77 } });
    expect(back).toEqual({ kind: "curve", from: { x: 90, y: 83 }, control: { x: 180, y: 91 }, to: { x: 268, y: 83 } });
  });

  it("draws an agent talking to itself as a loop above its node", () => {
    const [edge] = layoutGraph([exchange("1", "solo", "solo")]).edges;
    expect(edge.geometry).toEqual({
      kind: "loop",
      from: { x: 166, y: 22 },
      control1: { x: 115, y: -33 },
      control2: { x: 245, y: -33 },
      to: { x: 194, y: 22 },
    });
    expect(pathData(edge.geometry)).toBe("M 166 22 C 115 -33 245 -33 194 22");
    expect(edge.title).toBe("solo → solo: 1 exchange");
  });

  it.each<[string, ReturnType<typeof exchange>[], { state: string; count: number; title: string; id: string }]>([
    [
      "three links, the newest completed and an older one started: active",
      [exchange("new", "a", "b", "completed", 30), exchange("mid", "a", "b", "started", 20), exchange("old", "a", "b", "failed", 10)],
      { state: "started", count: 3, title: "a → b: 3 exchanges, in progress", id: "new" },
    ],
    [
      "the newest link failed and none is started",
      [exchange("new", "a", "b", "failed", 30), exchange("old", "a", "b", "completed", 10)],
      { state: "failed", count: 2, title: "a → b: 2 exchanges", id: "new" },
    ],
    ["a single completed link", [exchange("only", "a", "b")], { state: "completed", count: 1, title: "a → b: 1 exchange", id: "only" }],
  ])("%s", (_, links, expected) => {
    const layout = layoutGraph(links);
    expect(layout.edges).toHaveLength(1);
    const [edge] = layout.edges;
    expect({ state: edge.state, count: edge.count, title: edge.title, id: edge.link.id }).toEqual(expected);
  });

  it("keeps names with separators apart", () => {
    const layout = layoutGraph([exchange("1", "a,b", "c"), exchange("2", "a", "b,c")]);
    expect(layout.edges.map((e) => e.count)).toEqual([1, 1]);
  });
});

describe("providerOf", () => {
  it.each<[string | null, string | null]>([
    ["codex:019a-thread", "codex"],
    ["claude:5f1e", "claude"],
    [":x", null],
    ["gemini:1", null],
    ["codex", null],
    ["Codex:1", null],
    ["", null],
    [null, null],
  ])("%j → %j", (threadId, provider) => {
    expect(providerOf({ name: "n", threadId })).toBe(provider);
  });
});

describe("endpointTable", () => {
  it("keeps the last endpoint with a thread id, else the first one seen", () => {
    const links = withPeer([
      exchange("1", "a", "b", "completed", 0, { actor: { name: "a", threadId: null }, peer: { name: "b", threadId: null } }),
      exchange("2", "a", "c", "completed", 0, { actor: { name: "a", threadId: "claude:1" }, peer: { name: "c", threadId: "" } }),
      exchange("3", "c", "a", "completed", 0, { actor: { name: "c", threadId: "" }, peer: { name: "a", threadId: "codex:2" } }),
    ]);
    expect(Object.fromEntries(endpointTable(links))).toEqual({
      a: { name: "a", threadId: "codex:2" },
      b: { name: "b", threadId: null },
      c: { name: "c", threadId: "" },
    });
  });
});
