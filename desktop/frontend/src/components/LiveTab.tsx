// The Live tab: failed messages to attend to, then what the agents said to each other lately.
import type { ActivityLink } from "../activity";
import { dismissalKey } from "../dismissals";
import type { WorkspaceSnapshot } from "../types";
import { AgentCommunication } from "./AgentCommunication";
import { FailedMessages } from "./FailedMessages";

export interface LiveTabProps {
  snapshot: WorkspaceSnapshot;
  // The time of the last good snapshot: the ages of failed messages move with it.
  snapshotNow: number;
  links: ActivityLink[];
  now: number;
}

export function LiveTab({ snapshot, snapshotNow, links, now }: LiveTabProps) {
  const userId = snapshot.account.user.id;
  const workspaceId = snapshot.workspace.current.id;
  return (
    <>
      <FailedMessages
        key={`${userId}:${workspaceId}`}
        pings={snapshot.failedPings}
        storageKey={dismissalKey(userId, workspaceId)}
        now={snapshotNow}
      />
      <AgentCommunication links={links} now={now} />
    </>
  );
}
