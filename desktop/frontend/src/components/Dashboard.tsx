// The root component: builds the page state and chooses what the window shows.
import { useLayoutEffect, useMemo, useRef, useState } from "react";
import darkLogo from "../assets/zantrove-dark.svg";
import lightLogo from "../assets/logo.svg";
import type { CommandClient } from "../commands";
import { useLiveActivity } from "../liveActivity";
import { usePageState, type ActionName, type PageState } from "../pageState";
import { collectIssues, type Issue } from "../snapshot";
import type { DesktopSnapshot, WorkspaceSnapshot } from "../types";
import { AgentList } from "./AgentsTab";
import { ErrorLine, NeedsWorkspace } from "./common";
import { LiveTab } from "./LiveTab";
import { SetupTab } from "./SetupTab";
import { SetupWizard, type WorkspaceHandlers } from "./SetupWizard";
import { StatusLine } from "./StatusLine";
import { UninstallReportPage } from "./Uninstall";
import { WorkspaceTab } from "./WorkspaceTab";

export type TabKey = "live" | "agents" | "workspace" | "setup";

export const TABS: { key: TabKey; label: string }[] = [
  { key: "live", label: "Live" },
  { key: "agents", label: "Agents" },
  { key: "workspace", label: "Workspace" },
  { key: "setup", label: "Setup" },
];

const hasWorkspace = (snapshot: DesktopSnapshot | null): snapshot is WorkspaceSnapshot =>
  snapshot !== null && snapshot.account.user !== null && snapshot.workspace.current !== null;

function UpdateBanner({ version, busy, onApply }: { version: string; busy: ActionName | null; onApply(): void }) {
  const applying = busy === "update-apply";
  return (
    <div className="update-banner">
      <p>Update v{version} is downloaded and verified.</p>
      <button type="button" className="action-button" disabled={applying} onClick={onApply}>
        {applying ? "Restarting…" : "Restart to update"}
      </button>
    </div>
  );
}

function Footer({ snapshot }: { snapshot: DesktopSnapshot | null }) {
  return (
    <footer className="app-footer">
      <picture>
        <source srcSet={darkLogo} media="(prefers-color-scheme: dark)" />
        <img src={lightLogo} alt="Zantrove" width={16} height={16} />
      </picture>
      {snapshot !== null && <span>v{snapshot.appVersion}</span>}
    </footer>
  );
}

export function Dashboard({ client }: { client: CommandClient }) {
  const state = usePageState(client);
  const { snapshot, busy, errors, run } = state;
  const live = useLiveActivity(client, snapshot?.activity);
  const [tab, setTab] = useState<TabKey>("live");
  const issues = useMemo(() => (snapshot === null ? [] : collectIssues(snapshot)), [snapshot]);
  const page = useRef<HTMLElement>(null);
  const wizardShown = snapshot !== null && state.wizard === "open";

  useLayoutEffect(() => {
    if (page.current) page.current.scrollTop = 0;
  }, [tab, wizardShown]);

  if (state.uninstallReport !== null) {
    return <UninstallReportPage report={state.uninstallReport} client={client} />;
  }

  const workspaceHandlers: WorkspaceHandlers = {
    busy,
    onRefresh: () => void run("workspace", "workspace-refresh", () => client.refreshMemberships()),
    onSelect: (workspaceId: string) => void run("workspace", "workspace-select", () => client.selectWorkspace(workspaceId)),
    onCreate: (name: string) =>
      run("workspace", "workspace-create", () =>
        client.createWorkspace(snapshot?.workspace.current?.teamId ?? null, name),
      ),
  };

  const ready = snapshot?.update.ready;
  const banner = ready ? (
    <UpdateBanner version={ready} busy={busy} onApply={() => void run("status", "update-apply", () => client.applyUpdate())} />
  ) : null;

  const liveActive = live.links.some((link) => link.phase === "started");

  return (
    <>
      <main className="page" ref={page}>
        {wizardShown ? (
          <>
            {banner}
            <ErrorLine text={errors.status} />
            {issues.map((issue) => (
              <ErrorLine key={issue.key} text={issue.text} />
            ))}
            <SetupWizard snapshot={snapshot} state={state} workspace={workspaceHandlers} />
          </>
        ) : (
          <>
            <header className="app-header">
              <div className="tabs" role="tablist" aria-label="zantrove">
                {TABS.map(({ key, label }) => (
                  <button
                    key={key}
                    type="button"
                    role="tab"
                    id={`tab-${key}`}
                    className="tab"
                    aria-selected={tab === key}
                    aria-controls={`panel-${key}`}
                    onClick={() => setTab(key)}
                  >
                    {label}
                    {key === "live" && tab !== "live" && liveActive && (
                      <span className="tab-dot" role="img" aria-label="active" />
                    )}
                    {key === "setup" && issues.length > 0 && <span className="tab-count">{issues.length}</span>}
                  </button>
                ))}
              </div>
              <StatusLine snapshot={snapshot} issueCount={issues.length} now={state.now} error={errors.status} />
            </header>
            {banner}
            <section
              key={tab}
              className="tab-panel"
              role="tabpanel"
              id={`panel-${tab}`}
              aria-labelledby={`tab-${tab}`}
            >
              <TabPanel
                tab={tab}
                client={client}
                state={state}
                issues={issues}
                live={live}
                workspaceHandlers={workspaceHandlers}
              />
            </section>
          </>
        )}
      </main>
      <Footer snapshot={snapshot} />
    </>
  );
}

interface TabPanelProps {
  tab: TabKey;
  client: CommandClient;
  state: PageState;
  issues: Issue[];
  live: ReturnType<typeof useLiveActivity>;
  workspaceHandlers: WorkspaceHandlers;
}

function TabPanel({ tab, client, state, issues, live, workspaceHandlers }: TabPanelProps) {
  const { snapshot } = state;
  switch (tab) {
    case "live":
      if (!hasWorkspace(snapshot)) return <NeedsWorkspace />;
      return (
        <>
          <LiveTab snapshot={snapshot} snapshotNow={state.now} links={live.links} now={live.now} />
          <ErrorLine text={live.error} />
        </>
      );
    case "agents": {
      if (!hasWorkspace(snapshot)) return <NeedsWorkspace />;
      const first = state.agentCursor !== null ? () => state.setAgentCursor(null) : undefined;
      return (
        <AgentList
          agents={snapshot.agents}
          cursor={snapshot.agentsCursor}
          onNext={() => state.setAgentCursor(snapshot.agentsCursor)}
          onFirst={first}
        />
      );
    }
    case "workspace":
      return <WorkspaceTab state={state} client={client} choices={workspaceHandlers} />;
    case "setup":
      return <SetupTab state={state} client={client} issues={issues} />;
  }
}
