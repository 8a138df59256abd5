// Sample desktop data for tests: a signed-in user with a complete setup and a healthy daemon.
import type { ActivityEvent, BillingView, DesktopSnapshot, WorkspaceView } from "../types";

export const billing: BillingView = {
  plan: "subscribed",
  trialEndsAt: null,
  subscriptionStatus: "active",
  seats: 5,
  currentPeriodEnd: null,
  cancelAtPeriodEnd: false,
  granted: true,
  grantExpiresAt: null,
  founderNumber: null,
};

export function workspaceView(id: string, name: string, extra: Partial<WorkspaceView> = {}): WorkspaceView {
  return { id, name, teamId: "team-1", syncError: null, memberCount: 3, admin: true, billing, ...extra };
}

type DeepPartial<T> = { [K in keyof T]?: T[K] extends object | null ? DeepPartial<T[K]> | T[K] : T[K] };

function merge<T>(base: T, patch: DeepPartial<T> | undefined): T {
  if (patch === undefined) return base;
  if (base === null || typeof base !== "object" || Array.isArray(base) || patch === null || Array.isArray(patch)) {
    return patch as T;
  }
  const out: Record<string, unknown> = { ...(base as Record<string, unknown>) };
  for (const [key, value] of Object.entries(patch as Record<string, unknown>)) {
    out[key] = merge(out[key], value as never);
  }
  return out as T;
}

export function makeSnapshot(patch?: DeepPartial<DesktopSnapshot>): DesktopSnapshot {
  const current = workspaceView("ws-1", "Design crew");
  const base: DesktopSnapshot = {
    appVersion: "0.14.0",
    configPath: "/home/ada/.local/state/zantrove/config.toml",
    autostart: true,
    policy: { readOnly: true, networkAccess: false },
    account: { configured: true, user: { id: "user-1", email: "ada@example.com", name: "Ada" }, error: null },
    workspace: { available: true, selectedId: "ws-1", current, memberships: [current], error: null },
    daemon: {
      state: "online",
      detail: "The daemon is running.",
      lastSyncAt: null,
      lastSyncError: null,
      signInRequired: false,
      errors: [],
      runtimes: { codex: true, claude: true, multiwork: false, errors: [] },
      effectivePolicy: { readOnly: true, networkAccess: false },
    },
    setup: {
      complete: true,
      cli: { installed: true, path: "/home/ada/.local/bin/zantrove", shadowedBy: null, error: null },
      agents: [
        { id: "codex", name: "Codex", installed: true, mcpInstalled: true, skillInstalled: true },
        { id: "claude", name: "Claude Code", installed: true, mcpInstalled: true, skillInstalled: true },
      ],
    },
    agents: [],
    agentsCursor: null,
    failedPings: [],
    activity: [],
    update: { ready: null, error: null },
  };
  return merge(base, patch);
}

export function activityEvent(
  id: string,
  at: number,
  phase: ActivityEvent["phase"],
  extra: Partial<ActivityEvent> = {},
): ActivityEvent {
  return {
    id,
    at,
    kind: "tool_call",
    phase,
    actor: { name: "planner", threadId: "codex:1" },
    peer: { name: "builder", threadId: "claude:2" },
    detail: "ask_agent",
    error: null,
    ...extra,
  };
}

// A mock bridge answer: the command fails with its `CommandError`.
export function commandFailure(operation: string, message: string) {
  return { error: { operation, message, retryable: false } };
}
