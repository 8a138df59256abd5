// Sample accounts, workspaces and member lists for the Workspace tab and team management.
import type { BillingView, DesktopSnapshot, WorkspaceMembers, WorkspaceView } from "../types";
import { billing, makeSnapshot, workspaceView } from "./fixtures";

export const JAN_5 = Date.UTC(2027, 0, 5, 12, 0, 0);

export const personal = workspaceView("ws-p", "Ada's space", { teamId: null, admin: false, memberCount: 1 });
export const ops = workspaceView("ws-t", "Ops", { admin: false, memberCount: 0 });
export const crew = workspaceView("ws-a", "Design crew", { memberCount: 2 });
export const lab = workspaceView("ws-b", "Lab", { teamId: "team-2" });

// The user's own subscription: active, renewing on 5 January.
export const subscribed: BillingView = { ...billing, granted: false, subscriptionStatus: "active", currentPeriodEnd: JAN_5 };

type Patch = NonNullable<Parameters<typeof makeSnapshot>[0]>;

// Signed in with a subscription of their own, in `current`, a member of the listed workspaces.
export function signedIn(current: WorkspaceView, patch: Patch = {}, memberships = [personal, ops, crew, lab]): DesktopSnapshot {
  return makeSnapshot({
    ...patch,
    account: { billing: subscribed, ...patch.account },
    workspace: { selectedId: current.id, current, memberships, ...patch.workspace },
  });
}

export const members: WorkspaceMembers = {
  team: [
    { userId: "u1", email: "ada@example.com", name: "Ada" },
    { userId: "u2", email: "bob@example.com", name: null },
    { userId: "u3", email: "cy@example.com", name: "Cy" },
  ],
  // u4 has left the team but is still a member of the workspace.
  workspace: [
    { userId: "u4", email: "dee@example.com", name: "Dee" },
    { userId: "u1", email: "ada@example.com", name: "Ada" },
  ],
};
