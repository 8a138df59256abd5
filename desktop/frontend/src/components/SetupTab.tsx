// The Setup tab: what is wrong, the command-line tool, the agents and their response policy, launch at login,
// diagnostics, the way back into the wizard and the uninstall.
import { useState } from "react";
import type { CommandClient } from "../commands";
import type { PageState } from "../pageState";
import { agentReadiness, confirmedResponses, installedAgents } from "../setup";
import type { Issue } from "../snapshot";
import type { IntegrationRequest } from "../types";
import { CheckOption, ErrorLine } from "./common";
import { PolicyOptions } from "./SetupWizard";

// Where the page asks people to send exported logs.
export const SUPPORT_ADDRESS = "support@zantrove.dev";

function IssuesSection({ issues }: { issues: Issue[] }) {
  if (issues.length === 0) return null;
  return (
    <section aria-labelledby="issues-title">
      <h2 id="issues-title">Issues</h2>
      <ul className="issues">
        {issues.map((issue) => (
          <li key={issue.key}>
            <span className="issue-marker" aria-hidden="true">
              ▲
            </span>
            <span className="grow">{issue.text}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}

interface PanelProps {
  state: PageState;
  client: CommandClient;
}

function CommandLine({ state }: { state: PageState }) {
  const { snapshot, busy, errors } = state;
  const cli = snapshot?.setup.cli ?? null;
  const installed = cli?.installed ?? false;
  const installing = busy === "cli-install";
  return (
    <>
      <div className="row setup-cli" title={cli?.path}>
        <span className="grow">
          Command line
          <span className="mute"> · </span>
          {installed ? <code>{cli?.path}</code> : "not installed"}
        </span>
        <button type="button" className="link" disabled={snapshot === null || installing} onClick={() => void state.installCli()}>
          {installing ? "Installing…" : installed ? "Reinstall CLI" : "Install CLI"}
        </button>
      </div>
      <ErrorLine text={cli?.error} />
      {installed && <p className="note">Add the CLI’s directory to your shell PATH.</p>}
      {cli?.shadowedBy && (
        <p className="note alert">
          <code>{cli.shadowedBy}</code> resolves before <code>{cli.path}</code>.
        </p>
      )}
      <ErrorLine text={errors.cli} />
    </>
  );
}

function Agents({ state, client }: PanelProps) {
  const { snapshot, busy, integrations } = state;
  const agents = installedAgents(snapshot);
  const configuring = busy === "install";
  const setChoices = (change: Partial<IntegrationRequest["integrations"]>) =>
    state.setIntegrations({ ...integrations, integrations: { ...integrations.integrations, ...change } });
  return (
    <>
      <div className="row setup-agents">
        <span>Agents</span>
        <button type="button" className="link" disabled={configuring} onClick={() => void state.configureAgents()}>
          {configuring ? "Configuring…" : "Configure agents"}
        </button>
      </div>
      <p className="note">{confirmedResponses(snapshot?.daemon.effectivePolicy ?? null)}</p>
      <div className="setup-options">
        <CheckOption
          label="MCP server entry"
          detail={agentReadiness(agents, (agent) => agent.mcpInstalled)}
          checked={integrations.integrations.installMcp}
          onChange={(installMcp) => setChoices({ installMcp })}
        />
        <CheckOption
          label="zantrove skill"
          detail={agentReadiness(agents, (agent) => agent.skillInstalled)}
          checked={integrations.integrations.installSkills}
          onChange={(installSkills) => setChoices({ installSkills })}
        />
        <PolicyOptions state={state} />
        <CheckOption
          label="Launch at login"
          detail="starts hidden in the menu bar"
          checked={snapshot?.autostart ?? false}
          disabled={snapshot === null || busy === "autostart"}
          onChange={(enabled) => void state.run("setup", "autostart", () => client.setAutostart(enabled))}
        />
      </div>
    </>
  );
}

function Diagnostics({ state, client }: PanelProps) {
  const { snapshot, busy, exportedLogs } = state;
  const exporting = busy === "export-logs";
  return (
    <details className="diagnostics">
      <summary>Diagnostics</summary>
      <p className="note">
        {snapshot?.daemon.detail ?? ""}{" "}
        <button
          type="button"
          className="link"
          disabled={busy === "restart"}
          onClick={() => void state.run("setup", "restart", () => client.restartDaemon())}
        >
          Restart daemon
        </button>{" "}
        <button type="button" className="link" disabled={exporting} onClick={() => void state.exportLogs()}>
          {exporting ? "Exporting…" : "Export logs"}
        </button>
      </p>
      {exportedLogs !== null && (
        <p className="note">
          Logs saved to <code>{exportedLogs}</code>. Send this file to {SUPPORT_ADDRESS}.
        </p>
      )}
      {snapshot?.configPath && (
        <p className="note">
          <code>{snapshot.configPath}</code>
        </p>
      )}
    </details>
  );
}

function DangerZone({ state }: { state: PageState }) {
  const [confirming, setConfirming] = useState(false);
  const uninstalling = state.busy === "uninstall";
  return (
    <p className="note danger-zone">
      {confirming ? (
        <>
          Permanently remove the app, CLI, local state, credentials, MCP entries, and skills?{" "}
          <button type="button" className="link danger" disabled={uninstalling} onClick={() => void state.uninstall()}>
            {uninstalling ? "Uninstalling zantrove…" : "Confirm uninstall"}
          </button>{" "}
          <button type="button" className="link" disabled={uninstalling} onClick={() => setConfirming(false)}>
            Cancel
          </button>
        </>
      ) : (
        <button type="button" className="link danger" onClick={() => setConfirming(true)}>
          Uninstall zantrove
        </button>
      )}
    </p>
  );
}

function SetupPanel(props: PanelProps) {
  return (
    <div className="setup-panel">
      <CommandLine state={props.state} />
      <Agents {...props} />
      <Diagnostics {...props} />
      <DangerZone state={props.state} />
    </div>
  );
}

export function SetupTab({ state, client, issues }: PanelProps & { issues: Issue[] }) {
  return (
    <>
      <IssuesSection issues={issues} />
      <section>
        <SetupPanel state={state} client={client} />
        <ErrorLine text={state.errors.setup} />
      </section>
      <p className="note restart-setup">
        <button type="button" className="link" onClick={() => state.setWizard("open")}>
          Restart setup
        </button>
      </p>
    </>
  );
}
