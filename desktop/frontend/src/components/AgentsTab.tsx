// The Agents tab: the current workspace's agents, one page at a time.
import { useMemo } from "react";
import { agentDotClass, agentWork, sortAgents } from "../agents";
import type { AgentView } from "../types";

export interface AgentListProps {
  agents: AgentView[];
  cursor: string | null;
  onNext(): void;
  onFirst?: () => void;
}

export function AgentList({ agents, cursor, onNext, onFirst }: AgentListProps) {
  const ordered = useMemo(() => sortAgents(agents), [agents]);
  return (
    <section className="agent-list" aria-label="Agents">
      {ordered.length === 0 ? (
        <p className="mute">No active agents on this page.</p>
      ) : (
        <ul className="agents">
          {ordered.map((agent) => (
            <AgentRow key={agent.id} agent={agent} />
          ))}
        </ul>
      )}
      <div className="actions">
        {onFirst && (
          <button type="button" className="link" onClick={onFirst}>
            First page
          </button>
        )}
        {cursor && (
          <button type="button" className="link" onClick={onNext}>
            Next page
          </button>
        )}
      </div>
    </section>
  );
}

function AgentRow({ agent }: { agent: AgentView }) {
  const dot = agentDotClass(agent);
  const work = agentWork(agent);
  return (
    <li>
      <span className={dot === null ? "dot" : `dot ${dot}`} aria-hidden="true" />
      <span className="name" title={agent.name}>
        {agent.name}
      </span>
      <span className="work" title={work.title}>
        {work.text}
      </span>
    </li>
  );
}
