// What the setup wizard and the Setup tab derive from the snapshot's setup state.
import type { AgentSetup, DesktopSnapshot, ResponsePolicy } from "./types";

export type StepState = "done" | "current" | "todo";

export const installedAgents = (snapshot: DesktopSnapshot | null): AgentSetup[] =>
  snapshot === null ? [] : snapshot.setup.agents.filter((agent) => agent.installed);

// The wizard's four conditions in order: signed in, tool installed, agents connected, workspace chosen.
export function stepConditions(snapshot: DesktopSnapshot): boolean[] {
  return [
    snapshot.account.user !== null,
    snapshot.setup.cli.installed,
    installedAgents(snapshot).every((agent) => agent.mcpInstalled),
    snapshot.workspace.current !== null,
  ];
}

// A step is done when its own condition holds; the first one that does not is current, the rest wait.
export function stepStates(conditions: boolean[]): StepState[] {
  const current = conditions.indexOf(false);
  return conditions.map((done, n) => (done ? "done" : n === current ? "current" : "todo"));
}

// Each installed agent's name with the word for whether `ready` holds for it.
export function agentList(agents: AgentSetup[], ready: (agent: AgentSetup) => boolean, yes: string, no: string): string {
  return agents.map((agent) => `${agent.name}: ${ready(agent) ? yes : no}`).join(" · ");
}

export function agentReadiness(agents: AgentSetup[], ready: (agent: AgentSetup) => boolean): string {
  return agents.length === 0 ? "no supported agent CLI detected" : agentList(agents, ready, "ready", "missing");
}

// The policy the running daemon confirmed, as the Setup tab words it.
export function confirmedResponses(policy: ResponsePolicy | null): string {
  if (policy === null) return "Current responses: not yet confirmed by the supervisor.";
  const writes = policy.readOnly ? "read only" : "workspace writes";
  return `Current responses: ${writes}, network ${policy.networkAccess ? "allowed" : "blocked"}.`;
}
