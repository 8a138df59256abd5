import { formatAgo, plural } from "../format";
import type { DesktopSnapshot } from "../types";

export type DotClass = "is-ok" | "is-alert" | "is-off";

export interface Status {
  dot: DotClass;
  label: string;
  detail: string | null;
}

export function decideStatus(
  snapshot: DesktopSnapshot | null,
  issueCount: number,
  now: number,
  error: string | undefined,
): Status {
  if (error) return { dot: "is-alert", label: "Desktop service unreachable", detail: error };
  if (snapshot === null) return { dot: "is-off", label: "Connecting…", detail: null };
  if (snapshot.account.user === null) return { dot: "is-off", label: "Not signed in", detail: null };
  const current = snapshot.workspace.current;
  if (current === null) return { dot: "is-off", label: "No workspace", detail: "Choose a workspace in Workspace." };
  if (!snapshot.setup.complete) return { dot: "is-alert", label: "Setup incomplete", detail: "Finish setup in Setup." };
  const daemon = snapshot.daemon;
  if (issueCount > 0) {
    const detail = daemon.lastSyncAt !== null ? `Last sync ${formatAgo(now - daemon.lastSyncAt)}` : daemon.detail;
    return { dot: "is-alert", label: plural(issueCount, "issue"), detail };
  }
  if (daemon.state === "starting") return { dot: "is-off", label: "Starting…", detail: daemon.detail };
  return { dot: "is-ok", label: "Synced", detail: current.name };
}

export interface StatusLineProps {
  snapshot: DesktopSnapshot | null;
  issueCount: number;
  now: number;
  error: string | undefined;
}

export function StatusLine({ snapshot, issueCount, now, error }: StatusLineProps) {
  const { dot, label, detail } = decideStatus(snapshot, issueCount, now, error);
  return (
    <>
      <p className="status" role="status" title={detail || label}>
        <span className={`dot ${dot}`} aria-hidden="true" />
        <span>{label}</span>
      </p>
      {detail && dot !== "is-ok" && <p className="status-detail">{detail}</p>}
    </>
  );
}
