// The Live tab's "Past 15 min": the graph of recent exchanges and their list, newest first.
import { useMemo } from "react";
import { linkTime, type ActivityLink } from "../activity";
import { describeExchange, exchangeStatus } from "../exchangeText";
import { endpointTable, withPeer, type PeerLink } from "../graphLayout";
import { CommunicationGraph } from "./CommunicationGraph";
import { TimeAgo } from "./TimeAgo";

export function AgentCommunication({ links, now }: { links: ActivityLink[]; now: number }) {
  const exchanges = useMemo(() => withPeer(links), [links]);
  const endpoints = useMemo(() => endpointTable(exchanges), [exchanges]);
  return (
    <section aria-label="Agent communication">
      <h2>Past 15 min</h2>
      {exchanges.length === 0 ? (
        <p className="activity-empty mute">No recent activity.</p>
      ) : (
        <>
          <CommunicationGraph links={exchanges} endpoints={endpoints} />
          <ul className="communications">
            {exchanges.map((link) => (
              <li key={link.id}>
                <Exchange link={link} now={now} />
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

function Connector() {
  return (
    <svg className="communication-connector" viewBox="0 0 100 16" preserveAspectRatio="none" aria-hidden="true">
      <path className="connection-base" d="M 0 8 H 98 M 92 13 L 98 8" />
      <path className="connection-flow" d="M 0 8 H 98" pathLength={100} />
    </svg>
  );
}

function Exchange({ link, now }: { link: PeerLink; now: number }) {
  const { label, mark } = exchangeStatus(link);
  return (
    <details className={`communication is-${link.phase}`}>
      <summary>
        <span className="communication-route">
          <span title={link.actor.name}>{link.actor.name}</span>
          <Connector />
          <span title={link.peer.name}>{link.peer.name}</span>
        </span>
        <span className="communication-status" role="img" aria-label={label} title={label}>
          {mark}
        </span>
        <TimeAgo className="communication-time" at={linkTime(link)} now={now} />
      </summary>
      <div className="communication-caption">
        <span title={link.detail}>{describeExchange(link)}</span>
        <span>{label}</span>
      </div>
      {link.error && <p className="communication-error">{link.error}</p>}
    </details>
  );
}
