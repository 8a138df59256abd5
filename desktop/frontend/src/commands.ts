import { bridge } from "./bridge";
import type {
  ActivityEvent,
  ClientRecord,
  DesktopSnapshot,
  DeviceSignIn,
  IntegrationRequest,
  SignInPollResult,
  UninstallReport,
  WorkspaceMembers,
} from "./types";

function call<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  try {
    const b = bridge();
    return (args === undefined ? b.invoke(name) : b.invoke(name, args)) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export interface CommandClient {
  snapshot(agentCursor: string | null): Promise<DesktopSnapshot>;
  signInStart(): Promise<DeviceSignIn>;
  signInPoll(): Promise<SignInPollResult>;
  signInCancel(): Promise<void>;
  signOut(): Promise<void>;
  workspaceMembers(workspaceId: string): Promise<WorkspaceMembers>;
  setWorkspaceMembers(workspaceId: string, userIds: string[]): Promise<void>;
  managementToken(workspaceId: string): Promise<string>;
  refreshMemberships(): Promise<void>;
  leaveWorkspace(workspaceId: string): Promise<void>;
  createWorkspace(teamId: string | null, name: string): Promise<void>;
  createTeam(name: string, convertIndividual: boolean): Promise<void>;
  openBilling(workspaceId?: string): Promise<void>;
  selectWorkspace(workspaceId: string): Promise<void>;
  installIntegrations(request: IntegrationRequest): Promise<unknown>;
  installCli(): Promise<unknown>;
  quitAfterUninstall(): Promise<void>;
  uninstall(): Promise<UninstallReport>;
  setAutostart(enabled: boolean): Promise<void>;
  restartDaemon(): Promise<void>;
  applyUpdate(): Promise<void>;
  openUrl(url: string): Promise<void>;
  exportLogs(): Promise<string | null>;
  log(record: ClientRecord): Promise<void>;
  subscribeActivity(handler: (event: ActivityEvent) => void): Promise<() => void>;
}

export function createCommandClient(): CommandClient {
  return {
    snapshot: (agentCursor) => call("desktop_snapshot", { agentCursor }),
    signInStart: () => call("sign_in_start"),
    signInPoll: () => call("sign_in_poll"),
    signInCancel: () => call("sign_in_cancel"),
    signOut: () => call("sign_out"),
    workspaceMembers: (workspaceId) => call("workspace_members", { workspaceId }),
    setWorkspaceMembers: (workspaceId, userIds) => call("set_workspace_members", { workspaceId, userIds }),
    managementToken: (workspaceId) => call("management_token", { workspaceId }),
    refreshMemberships: () => call("refresh_memberships"),
    leaveWorkspace: (workspaceId) => call("leave_workspace", { workspaceId }),
    createWorkspace: (teamId, name) => call("create_workspace", { teamId, name }),
    createTeam: (name, convertIndividual) => call("create_team", { name, convertIndividual }),
    openBilling: (workspaceId) => call("open_billing", workspaceId === undefined ? {} : { workspaceId }),
    selectWorkspace: (workspaceId) => call("select_workspace", { workspaceId }),
    installIntegrations: (request) => call("install_integrations", { request }),
    installCli: () => call("install_cli"),
    quitAfterUninstall: () => call("quit_after_uninstall"),
    uninstall: () => call("uninstall_zantrove"),
    setAutostart: (enabled) => call("set_autostart", { enabled }),
    restartDaemon: () => call("restart_daemon"),
    applyUpdate: () => call("apply_update"),
    openUrl: (url) => call("open_url", { url }),
    exportLogs: () => call("export_logs"),
    log: (record) => call("client_log", { record }),
    subscribeActivity: async (handler) => {
      const b = bridge();
      return b.listen("activity", (payload) => handler(payload as ActivityEvent));
    },
  };
}

// The one client, made when the script loads.
export const commandClient: CommandClient = createCommandClient();

// `client`, with the first snapshot (no agent cursor) asked for at once, so that the desktop builds it while the page
// draws itself for the first time. The first snapshot call takes that answer; one with a cursor waits for it to
// settle first, so that no two snapshot calls ever run at once. Every later call goes to `client`.
export function withFirstSnapshotStarted(client: CommandClient): CommandClient {
  let early: Promise<DesktopSnapshot> | null = client.snapshot(null);
  // Its failure belongs to the first snapshot call, which may come later than the failure.
  early.catch(() => undefined);
  return {
    ...client,
    snapshot: (agentCursor) => {
      const started = early;
      early = null;
      if (started === null) return client.snapshot(agentCursor);
      if (agentCursor === null) return started;
      const own = () => client.snapshot(agentCursor);
      return started.then(own, own);
    },
  };
}
