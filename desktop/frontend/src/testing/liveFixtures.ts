// Sample exchanges, failed messages and agents for the Live and Agents tabs.
import type { ActivityLink } from "../activity";
import type { PeerLink } from "../graphLayout";
import type { ActivityEvent, AgentRuntimeView, AgentView, PingView } from "../types";

const threadOf = (name: string) => (name.length % 2 === 0 ? `codex:${name}` : `claude:${name}`);

// An exchange between two named agents; the time is its start, and its end unless it is started.
export function exchange(
  id: string,
  actor: string,
  peer: string,
  phase: ActivityLink["phase"] = "completed",
  at = 0,
  extra: Partial<PeerLink> = {},
): PeerLink {
  return {
    id,
    kind: "tool_call",
    phase,
    actor: { name: actor, threadId: threadOf(actor) },
    peer: { name: peer, threadId: threadOf(peer) },
    detail: "ask_agent",
    error: null,
    startedAt: at,
    endedAt: phase === "started" ? null : at,
    ...extra,
  };
}

// The same exchange as the daemon reports it in a snapshot's recent activity.
export function exchangeItem(link: PeerLink): ActivityEvent {
  return {
    id: link.id,
    at: link.endedAt ?? link.startedAt,
    kind: link.kind,
    phase: link.phase,
    actor: link.actor,
    peer: link.peer,
    detail: link.detail,
    error: link.error,
  };
}

export function failedPing(id: string, extra: Partial<PingView> = {}): PingView {
  return {
    id,
    kind: "ping",
    senderAgentId: "agent-planner",
    senderName: "planner",
    recipientAgentId: "agent-builder",
    recipientName: "builder",
    message: "Please rebase the release branch.",
    status: "failed",
    deliveryStatus: "failed",
    createdAt: 0,
    deliveredAt: null,
    response: null,
    responseThreadId: null,
    respondedAt: null,
    error: null,
    acknowledgedAt: null,
    senderAcknowledgedAt: null,
    ...extra,
  };
}

export function runtime(status: string, extra: Partial<AgentRuntimeView> = {}): AgentRuntimeView {
  return {
    threadId: "codex:t-1",
    cwd: "",
    currentWork: "",
    embeddingStatus: "ready",
    embeddingError: null,
    status,
    lastSeenAt: 0,
    lastActiveAt: 0,
    ...extra,
  };
}

export function agent(
  id: string,
  name: string,
  agentRuntime: AgentRuntimeView | null,
  description: string | null = null,
): AgentView {
  return { id, workspaceId: "ws-1", name, description, createdAt: 0, runtime: agentRuntime };
}
