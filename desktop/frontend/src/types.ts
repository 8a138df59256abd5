// Shapes of the desktop's command results and events, as the page reads them.

export interface BillingView {
  plan: string;
  trialEndsAt: number | null;
  subscriptionStatus: string | null;
  seats: number | null;
  currentPeriodEnd: number | null;
  cancelAtPeriodEnd: boolean | null;
  granted: boolean;
  grantExpiresAt: number | null;
  founderNumber: number | null;
}

export interface WorkspaceView {
  id: string;
  name: string;
  teamId: string | null;
  syncError: string | null;
  memberCount: number;
  admin: boolean;
  billing: BillingView;
}

export interface Profile {
  id: string;
  email: string;
  name: string | null;
}

export interface ResponsePolicy {
  readOnly: boolean;
  networkAccess: boolean;
}

export type DaemonState = "online" | "offline" | "starting" | "error";

export interface Runtimes {
  codex: boolean;
  claude: boolean;
  multiwork: boolean;
  errors: string[];
}

export interface AgentSetup {
  id: string;
  name: string;
  installed: boolean;
  mcpInstalled: boolean;
  skillInstalled: boolean;
}

export interface AgentRuntimeView {
  threadId: string;
  cwd: string;
  currentWork: string;
  embeddingStatus: string | null;
  embeddingError: string | null;
  status: string;
  lastSeenAt: number;
  lastActiveAt: number;
}

export interface AgentView {
  id: string;
  workspaceId: string;
  name: string;
  description: string | null;
  createdAt: number;
  runtime: AgentRuntimeView | null;
}

export interface PingView {
  id: string;
  kind: "ask" | "ping";
  senderAgentId: string;
  senderName: string;
  recipientAgentId: string;
  recipientName: string;
  message: string;
  status: string;
  deliveryStatus: string;
  createdAt: number;
  deliveredAt: number | null;
  response: string | null;
  responseThreadId: string | null;
  respondedAt: number | null;
  error: string | null;
  acknowledgedAt: number | null;
  senderAcknowledgedAt: number | null;
}

export interface Endpoint {
  name: string;
  threadId: string | null;
}

export type ActivityKind = "tool_call" | "ping_answer";
export type ActivityPhase = "started" | "completed" | "failed";

export interface ActivityEvent {
  id: string;
  at: number;
  kind: ActivityKind;
  phase: ActivityPhase;
  actor: Endpoint;
  peer: Endpoint | null;
  detail: string;
  error: string | null;
}

export interface DesktopSnapshot {
  appVersion: string;
  configPath: string;
  autostart: boolean;
  policy: ResponsePolicy;
  account: {
    configured: boolean;
    user: Profile | null;
    // The signed-in user's own subscription; absent or null while the desktop does not know it.
    billing?: BillingView | null;
    error: string | null;
  };
  workspace: {
    available: boolean;
    selectedId: string | null;
    current: WorkspaceView | null;
    memberships: WorkspaceView[];
    error: string | null;
  };
  daemon: {
    state: DaemonState;
    detail: string;
    lastSyncAt: number | null;
    lastSyncError: string | null;
    signInRequired: boolean;
    errors: string[];
    runtimes: Runtimes | null;
    effectivePolicy: ResponsePolicy | null;
  };
  setup: {
    complete: boolean;
    cli: {
      installed: boolean;
      path: string;
      shadowedBy: string | null;
      error: string | null;
    };
    agents: AgentSetup[];
  };
  agents: AgentView[];
  agentsCursor: string | null;
  failedPings: PingView[];
  activity: ActivityEvent[];
  update: {
    ready: string | null;
    error: string | null;
  };
}

// A snapshot with a signed-in user and a current workspace, as the Live and Agents tabs need.
export type WorkspaceSnapshot = DesktopSnapshot & {
  account: { user: Profile };
  workspace: { current: WorkspaceView };
};

export interface DeviceSignIn {
  userCode: string;
  verificationUri: string;
  verificationUriComplete: string;
  expiresAt: number;
  interval: number;
}

export type SignInPollResult = "pending" | "slowdown" | "complete" | "expired" | "denied";

export interface MemberView {
  userId: string;
  email: string;
  name: string | null;
}

export interface WorkspaceMembers {
  team: MemberView[];
  workspace: MemberView[];
}

export interface IntegrationRequest {
  integrations: { installMcp: boolean; installSkills: boolean };
  policy: ResponsePolicy;
}

export interface UninstallReport {
  scope: string;
  removed: string[];
  preserved: string[];
  warnings: string[];
}

export interface ClientError {
  name: string;
  message: string;
  stack?: string;
}

export interface ClientRecord {
  level: number;
  msg: string;
  scope: string;
  source?: string;
  error?: ClientError;
}

export interface CommandError {
  operation: string;
  message: string;
  retryable: boolean;
}
