// Joins the daemon's activity items into the exchanges the Live tab shows.
import type { ActivityEvent, ActivityKind, ActivityPhase, Endpoint } from "./types";

export interface ActivityLink {
  id: string;
  kind: ActivityKind;
  phase: ActivityPhase;
  actor: Endpoint;
  peer: Endpoint | null;
  detail: string;
  error: string | null;
  startedAt: number;
  endedAt: number | null;
}

export const LINK_WINDOW_MS = 15 * 60 * 1000;
export const OPEN_PING_WINDOW_MS = 60 * 60 * 1000;
export const MAX_LINKS = 20;

export type LinkMap = Map<string, ActivityLink>;

export const linkTime = (link: ActivityLink): number => link.endedAt ?? link.startedAt;

export function mergeActivityEvent(links: LinkMap, event: ActivityEvent): void {
  const existing = links.get(event.id);
  if (event.phase === "started") {
    if (existing === undefined || event.at > linkTime(existing)) {
      links.set(event.id, {
        id: event.id,
        kind: event.kind,
        phase: "started",
        actor: event.actor,
        peer: event.peer,
        detail: event.detail,
        error: null,
        startedAt: event.at,
        endedAt: null,
      });
    }
    return;
  }
  if (existing !== undefined) {
    existing.phase = event.phase;
    existing.error = event.error;
    existing.endedAt = event.at;
    return;
  }
  links.set(event.id, {
    id: event.id,
    kind: event.kind,
    phase: event.phase,
    actor: event.actor,
    peer: event.peer,
    detail: event.detail,
    error: event.error,
    startedAt: event.at,
    endedAt: event.at,
  });
}

export function pruneActivity(links: LinkMap, time: number): ActivityLink[] {
  const kept = [...links.values()].filter((link) => {
    if (link.peer === null) return false;
    const window = link.kind === "ping_answer" && link.phase === "started" ? OPEN_PING_WINDOW_MS : LINK_WINDOW_MS;
    return linkTime(link) >= time - window;
  });
  kept.sort((a, b) => linkTime(b) - linkTime(a));
  return kept.slice(0, MAX_LINKS);
}

// The snapshot's items first, in time order; then each live link where it is newer or finished.
export function joinActivity(items: readonly ActivityEvent[], live: readonly ActivityLink[], now: number): ActivityLink[] {
  const links: LinkMap = new Map();
  const ordered = [...items].sort((a, b) => a.at - b.at);
  for (const item of ordered) mergeActivityEvent(links, item);
  for (const link of live) {
    const held = links.get(link.id);
    if (
      held === undefined ||
      linkTime(link) > linkTime(held) ||
      (held.phase === "started" && link.phase !== "started")
    ) {
      links.set(link.id, link);
    }
  }
  return pruneActivity(links, now);
}

// One activity event folded into the live list: the list is copied, never changed in place.
export function applyLiveEvent(live: readonly ActivityLink[], event: ActivityEvent, now: number): ActivityLink[] {
  const links: LinkMap = new Map(live.map((link) => [link.id, { ...link }]));
  mergeActivityEvent(links, event);
  return pruneActivity(links, now);
}
