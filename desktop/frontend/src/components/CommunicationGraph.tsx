// The Live tab's graph: the agents of the newest exchanges and an arrow per direction of talk.
import { useMemo } from "react";
import { GRAPH_WIDTH, layoutGraph, pathData, providerOf, type PeerLink } from "../graphLayout";
import type { Endpoint } from "../types";
import { ProviderIcon } from "./ProviderIcon";

const firstCharacter = (text: string) => Array.from(text)[0] ?? "";

export function EndpointChip({ endpoint }: { endpoint: Endpoint }) {
  const provider = providerOf(endpoint);
  return (
    <div className="network-agent" title={endpoint.name}>
      <span className="endpoint-mark" aria-hidden="true">
        {provider !== null ? <ProviderIcon provider={provider} /> : firstCharacter(endpoint.name)}
      </span>
      <span className="endpoint-name">{endpoint.name}</span>
    </div>
  );
}

// A marker takes its colour from its own definition, not from the path using it: a failed
// edge's arrow has a definition of its own in the alert colour.
function ArrowMarker({ id }: { id: string }) {
  return (
    <marker
      id={id}
      className="traffic-arrow"
      viewBox="0 0 6 6"
      refX={5}
      refY={3}
      markerWidth={6}
      markerHeight={6}
      orient="auto-start-reverse"
    >
      <path d="M 0 6 L 6 3" />
    </marker>
  );
}

export interface CommunicationGraphProps {
  links: PeerLink[];
  endpoints: Map<string, Endpoint>;
}

export function CommunicationGraph({ links, endpoints }: CommunicationGraphProps) {
  const { height, nodes, edges } = useMemo(() => layoutGraph(links), [links]);
  return (
    <div
      className="network"
      role="img"
      aria-label={`Recent communication between ${nodes.length} agents`}
      style={{ height }}
    >
      <svg viewBox={`0 0 ${GRAPH_WIDTH} ${height}`} preserveAspectRatio="none" aria-hidden="true">
        <defs>
          <ArrowMarker id="traffic-arrow" />
          <ArrowMarker id="traffic-arrow-failed" />
        </defs>
        {edges.map((edge) => {
          const d = pathData(edge.geometry);
          const arrow = edge.state === "failed" ? "traffic-arrow-failed" : "traffic-arrow";
          return (
            <g key={edge.key} className={`network-traffic is-${edge.state}`}>
              <title>{edge.title}</title>
              <path className="connection-base" d={d} markerEnd={`url(#${arrow})`} />
              <path className="connection-flow" d={d} pathLength={100} />
            </g>
          );
        })}
      </svg>
      {nodes.map((node) => (
        <div
          key={node.name}
          className={node.started ? "network-node is-started" : "network-node"}
          style={{ left: `${node.x / 3.6}%`, top: node.y }}
        >
          <EndpointChip endpoint={endpoints.get(node.name) ?? { name: node.name, threadId: null }} />
        </div>
      ))}
    </div>
  );
}
