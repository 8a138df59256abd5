// What the page derives from each dashboard snapshot.
import type { DesktopSnapshot } from "./types";

export interface Issue {
  key: string;
  text: string;
}

export type WizardMode = "auto" | "open" | "closed";

const userId = (snapshot: DesktopSnapshot) => snapshot.account.user?.id ?? null;

// A snapshot whose workspace list could not be fetched keeps the list already on screen,
// as long as it is for the same user and the same selected workspace.
export function mergeSnapshot(held: DesktopSnapshot | null, next: DesktopSnapshot): DesktopSnapshot {
  if (
    held === null ||
    userId(held) !== userId(next) ||
    held.workspace.selectedId !== next.workspace.selectedId ||
    next.workspace.available
  ) {
    return next;
  }
  return {
    ...next,
    workspace: { ...next.workspace, current: held.workspace.current, memberships: held.workspace.memberships },
  };
}

export function needsSetup(snapshot: DesktopSnapshot): boolean {
  const { account, setup, workspace } = snapshot;
  return (
    (account.user === null && account.error === null) ||
    !setup.cli.installed ||
    setup.agents.some((agent) => agent.installed && !agent.mcpInstalled) ||
    (workspace.available && workspace.current === null)
  );
}

export function nextWizardMode(mode: WizardMode, setupNeeded: boolean): WizardMode {
  if (mode === "auto" && setupNeeded) return "open";
  if (mode === "closed" && !setupNeeded) return "auto";
  return mode;
}

const isSet = (text: string | null | undefined): text is string => text !== null && text !== undefined;

export function collectIssues(snapshot: DesktopSnapshot): Issue[] {
  const { account, workspace, daemon, policy, update, agents } = snapshot;
  const issues: Issue[] = [];
  if (!account.configured) {
    issues.push({
      key: "configured",
      text: "Sign-in is not configured for this build: set ZANTROVE_WORKOS_CLIENT_ID and rebuild.",
    });
  }
  if (isSet(account.error)) issues.push({ key: "account", text: account.error });
  if (isSet(workspace.error)) issues.push({ key: "workspace", text: workspace.error });
  if (daemon.signInRequired) {
    issues.push({ key: "sign-in", text: "Your sign-in has expired; sign in again to resume syncing." });
  }
  const effective = daemon.effectivePolicy;
  if (
    daemon.state === "online" &&
    (!effective || effective.readOnly !== policy.readOnly || effective.networkAccess !== policy.networkAccess)
  ) {
    issues.push({
      key: "policy",
      text: "The saved response policy is not confirmed as active. Configure agents to apply it to the running supervisor.",
    });
  }
  if (account.user === null) return issues;
  if (workspace.current !== null && (daemon.state === "offline" || daemon.state === "error")) {
    issues.push({ key: "daemon", text: `Daemon ${daemon.state}: ${daemon.detail}` });
  }
  if (isSet(daemon.lastSyncError) && !daemon.signInRequired) {
    issues.push({ key: "sync", text: `Sync failed: ${daemon.lastSyncError}` });
  }
  daemon.errors.forEach((text, n) => issues.push({ key: `diagnostic:${n}`, text }));
  if (isSet(update.error)) issues.push({ key: "update", text: `Update failed: ${update.error}` });
  const runtimes = daemon.runtimes;
  if (runtimes) {
    runtimes.errors.forEach((text, n) => issues.push({ key: `runtime:${n}`, text }));
    if (runtimes.errors.length === 0 && !runtimes.codex && !runtimes.claude && !runtimes.multiwork) {
      issues.push({ key: "runtimes", text: "Neither the codex nor the claude CLI was found on this machine." });
    }
  }
  for (const agent of agents) {
    const failure = agent.runtime?.embeddingError;
    if (isSet(failure)) {
      issues.push({
        key: `index:${agent.id}`,
        text: `Agent search indexing for ${agent.name} failed; retry is scheduled: ${failure}`,
      });
    }
  }
  return issues;
}
