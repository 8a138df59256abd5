// Where the Live tab's graph puts its agents and how it draws the exchanges between them.
// Coordinates: x in a space 360 units wide (stretched to the graph's width), y in pixels.
import type { ActivityLink } from "./activity";
import { plural } from "./format";
import type { ActivityPhase, Endpoint } from "./types";

export const GRAPH_WIDTH = 360;
export const MAX_GRAPH_NODES = 20;
const MIN_HEIGHT = 160;
const ROW_HEIGHT = 64;

// Every exchange the Live tab shows has a peer; the type says so from here on.
export type PeerLink = ActivityLink & { peer: Endpoint };

export const withPeer = (links: readonly ActivityLink[]): PeerLink[] =>
  links.filter((link): link is PeerLink => link.peer !== null);

export type Provider = "codex" | "claude";

export function providerOf(endpoint: Endpoint): Provider | null {
  const threadId = endpoint.threadId;
  if (!threadId) return null;
  const colon = threadId.indexOf(":");
  if (colon <= 0) return null;
  const prefix = threadId.slice(0, colon);
  return prefix === "codex" || prefix === "claude" ? prefix : null;
}

// Each name keeps the last endpoint seen with a thread id, or else the first one seen.
export function endpointTable(links: readonly PeerLink[]): Map<string, Endpoint> {
  const table = new Map<string, Endpoint>();
  for (const link of links) {
    for (const endpoint of [link.actor, link.peer]) {
      if (!table.has(endpoint.name) || endpoint.threadId) table.set(endpoint.name, endpoint);
    }
  }
  return table;
}

export interface Point {
  x: number;
  y: number;
}

export interface GraphNode extends Point {
  name: string;
  index: number;
  started: boolean;
}

export type EdgeGeometry =
  | { kind: "curve"; from: Point; control: Point; to: Point }
  | { kind: "loop"; from: Point; control1: Point; control2: Point; to: Point };

export interface GraphEdge {
  key: string;
  actor: string;
  peer: string;
  link: PeerLink;
  count: number;
  active: boolean;
  state: ActivityPhase;
  title: string;
  geometry: EdgeGeometry;
}

export interface GraphLayout {
  height: number;
  nodes: GraphNode[];
  edges: GraphEdge[];
}

// The names of the newest exchanges, a whole pair at a time, while the limit allows.
function selectNames(links: readonly PeerLink[]): Set<string> {
  const selected = new Set<string>();
  for (const { actor, peer } of links) {
    const grown = new Set(selected).add(actor.name).add(peer.name);
    if (grown.size <= MAX_GRAPH_NODES) {
      selected.add(actor.name);
      selected.add(peer.name);
    }
  }
  return selected;
}

// Agents that talk to each other sit next to each other: a depth-first walk in code-unit order.
function placementOrder(links: readonly PeerLink[], selected: Set<string>): string[] {
  const neighbours = new Map<string, Set<string>>();
  const connect = (from: string, to: string) => {
    let set = neighbours.get(from);
    if (set === undefined) neighbours.set(from, (set = new Set()));
    set.add(to);
  };
  for (const { actor, peer } of links) {
    connect(actor.name, peer.name);
    connect(peer.name, actor.name);
  }
  const order: string[] = [];
  const placed = new Set<string>();
  const visit = (name: string) => {
    placed.add(name);
    order.push(name);
    for (const next of [...(neighbours.get(name) ?? [])].sort()) {
      if (selected.has(next) && !placed.has(next)) visit(next);
    }
  };
  for (const name of [...selected].sort()) {
    if (!placed.has(name)) visit(name);
  }
  return order;
}

export const graphHeight = (count: number): number => Math.max(MIN_HEIGHT, Math.ceil(count / 3) * ROW_HEIGHT);

export function nodePosition(index: number, count: number): Point {
  const height = graphHeight(count);
  if (count <= 3) {
    const angle = count === 2 ? index * Math.PI : -Math.PI / 2 + (index * 2 * Math.PI) / count;
    return { x: GRAPH_WIDTH / 2 + 112 * Math.cos(angle), y: height / 2 + 48 * Math.sin(angle) };
  }
  const row = Math.floor(index / 3);
  const inRow = Math.min(3, count - row * 3);
  return { x: (((index % 3) + 1) * GRAPH_WIDTH) / (inRow + 1), y: ROW_HEIGHT * row + 32 };
}

function edgeGeometry(a: Point, b: Point, self: boolean, paired: boolean): EdgeGeometry {
  if (self) {
    return {
      kind: "loop",
      from: { x: a.x - 14, y: a.y - 10 },
      control1: { x: a.x - 65, y: a.y - 65 },
      control2: { x: a.x + 65, y: a.y - 65 },
      to: { x: a.x + 14, y: a.y - 10 },
    };
  }
  const distance = Math.hypot(b.x - a.x, b.y - a.y) || 1;
  const ux = (b.x - a.x) / distance;
  const uy = (b.y - a.y) / distance;
  const [px, py] = [-uy, ux];
  const shift = paired ? 3 : 0;
  return {
    kind: "curve",
    from: { x: a.x + 22 * ux + shift * px, y: a.y + 22 * uy + shift * py },
    control: { x: (a.x + b.x) / 2 + (8 + shift) * px, y: (a.y + b.y) / 2 + (8 + shift) * py },
    to: { x: b.x - 24 * ux + shift * px, y: b.y - 24 * uy + shift * py },
  };
}

const pairKey = (actor: string, peer: string) => JSON.stringify([actor, peer]);

export function layoutGraph(links: readonly PeerLink[]): GraphLayout {
  const order = placementOrder(links, selectNames(links));
  const count = order.length;
  const startedNames = new Set<string>();
  for (const link of links) {
    if (link.phase === "started") startedNames.add(link.actor.name).add(link.peer.name);
  }
  const nodes = order.map((name, index) => ({ name, index, started: startedNames.has(name), ...nodePosition(index, count) }));
  const byName = new Map(nodes.map((node) => [node.name, node]));

  const grouped = new Map<string, { actor: string; peer: string; link: PeerLink; count: number; active: boolean }>();
  for (const link of links) {
    const actor = link.actor.name;
    const peer = link.peer.name;
    if (!byName.has(actor) || !byName.has(peer)) continue;
    const key = pairKey(actor, peer);
    const edge = grouped.get(key);
    if (edge === undefined) {
      grouped.set(key, { actor, peer, link, count: 1, active: link.phase === "started" });
    } else {
      edge.count += 1;
      edge.active ||= link.phase === "started";
    }
  }

  const edges = [...grouped].map(([key, { actor, peer, link, count: exchanges, active }]): GraphEdge => {
    const a = byName.get(actor) as GraphNode;
    const b = byName.get(peer) as GraphNode;
    return {
      key,
      actor,
      peer,
      link,
      count: exchanges,
      active,
      state: active ? "started" : link.phase,
      title: `${actor} → ${peer}: ${plural(exchanges, "exchange")}${active ? ", in progress" : ""}`,
      geometry: edgeGeometry(a, b, actor === peer, grouped.has(pairKey(peer, actor))),
    };
  });
  return { height: graphHeight(count), nodes, edges };
}

const num = (value: number) => String(Math.round(value * 100) / 100);
const point = ({ x, y }: Point) => `${num(x)} ${num(y)}`;

export function pathData(geometry: EdgeGeometry): string {
  if (geometry.kind === "loop") {
    return `M ${point(geometry.from)} C ${point(geometry.control1)} ${point(geometry.control2)} ${point(geometry.to)}`;
  }
  return `M ${point(geometry.from)} Q ${point(geometry.control)} ${point(geometry.to)}`;
}
