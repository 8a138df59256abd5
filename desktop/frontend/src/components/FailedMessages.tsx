// Messages between agents whose delivery failed or is unconfirmed, each dismissible on this device.
import { useState } from "react";
import { readDismissals, saveDismissal } from "../dismissals";
import type { PingView } from "../types";
import { ErrorLine } from "./common";
import { TimeAgo } from "./TimeAgo";

export const DISMISS_FAILED = "Couldn’t save the dismissal on this device. Try again.";

export interface FailedMessagesProps {
  pings: PingView[];
  storageKey: string;
  now: number;
}

export function FailedMessages({ pings, storageKey, now }: FailedMessagesProps) {
  const [dismissed, setDismissed] = useState(() => readDismissals(storageKey));
  const [error, setError] = useState<string | null>(null);
  const hidden = new Set(dismissed);
  const visible = pings.filter((ping) => !hidden.has(ping.id));
  if (visible.length === 0) return null;

  const dismiss = (id: string) => {
    try {
      setDismissed(saveDismissal(storageKey, dismissed, id));
      setError(null);
    } catch {
      setError(DISMISS_FAILED);
    }
  };

  return (
    <details className="failed-messages">
      <summary>
        {visible.length} {visible.length === 1 ? "message needs" : "messages need"} attention
      </summary>
      <ErrorLine text={error} />
      <ul>
        {visible.map((ping) => (
          <li key={ping.id} className="failed-message">
            <FailedMessage ping={ping} now={now} />
            <button
              type="button"
              className="link"
              aria-label={`Dismiss message from ${ping.senderName} to ${ping.recipientName}`}
              title="Dismiss on this device"
              onClick={() => dismiss(ping.id)}
            >
              Dismiss
            </button>
          </li>
        ))}
      </ul>
    </details>
  );
}

function FailedMessage({ ping, now }: { ping: PingView; now: number }) {
  const route = `${ping.senderName} → ${ping.recipientName}`;
  return (
    <details className="failed-message-content grow">
      <summary>
        <span className="failed-message-route" title={route}>
          {route}
        </span>
        <TimeAgo className="failed-message-time" at={ping.createdAt} now={now} />
      </summary>
      {ping.status === "unknown" && (
        <p className="failed-message-note">
          Delivery is unconfirmed. This message may have been received and will not be sent again automatically.
        </p>
      )}
      <p className="failed-message-body">{ping.message}</p>
      {ping.error !== null && (
        <details className="failed-message-details">
          <summary>Technical details</summary>
          <p>{ping.error}</p>
        </details>
      )}
    </details>
  );
}
