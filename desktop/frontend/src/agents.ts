// How the Agents tab orders its rows and what each row says.
import type { DotClass } from "./components/StatusLine";
import type { AgentView } from "./types";

const STATUS_RANK: Record<string, number> = { working: 0, idle: 1, error: 2 };
const OTHER_RANK = 3;

const statusOf = (agent: AgentView): string | undefined => agent.runtime?.status;

export function agentStatusRank(agent: AgentView): number {
  const status = statusOf(agent);
  return status !== undefined && Object.hasOwn(STATUS_RANK, status) ? STATUS_RANK[status] : OTHER_RANK;
}

// An idle agent keeps the plain accent ring.
export function agentDotClass(agent: AgentView): DotClass | null {
  switch (statusOf(agent)) {
    case "working":
      return "is-ok";
    case "idle":
      return null;
    case "error":
      return "is-alert";
    default:
      return "is-off";
  }
}

export function sortAgents(agents: readonly AgentView[]): AgentView[] {
  const byName = new Intl.Collator().compare;
  return [...agents].sort((a, b) => agentStatusRank(a) - agentStatusRank(b) || byName(a.name, b.name));
}

export interface AgentWork {
  text: string;
  title: string;
}

export function agentWork(agent: AgentView): AgentWork {
  const runtime = agent.runtime;
  const work = [runtime?.currentWork, agent.description, runtime?.status].find((text) => !!text) ?? "";
  const cwd = runtime?.cwd ?? "";
  return {
    text: cwd ? `${work} · ${cwd}` : work,
    title: [work, cwd].filter((text) => text !== "").join(" · "),
  };
}
