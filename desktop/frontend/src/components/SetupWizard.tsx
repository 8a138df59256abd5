// The first-run guide: sign in, install the tool, connect the agents, choose a workspace.
import type { ReactNode } from "react";
import { plural } from "../format";
import type { PageState } from "../pageState";
import { agentList, installedAgents, stepConditions, stepStates, type StepState } from "../setup";
import type { DesktopSnapshot, ResponsePolicy } from "../types";
import { CheckOption, ErrorLine, WorkspaceChoices, type WorkspaceChoicesProps } from "./common";
import { WizardSignIn } from "./SignIn";

export type WorkspaceHandlers = Omit<WorkspaceChoicesProps, "memberships" | "canCreate">;

// A step's button: its label, and disabled, while its own action runs.
interface StepAction {
  label: string;
  disabled: boolean;
  onClick(): void;
}

const stepAction = (running: boolean, label: string, runningLabel: string, onClick: () => void): StepAction => ({
  label: running ? runningLabel : label,
  disabled: running,
  onClick,
});

function ActionButton({ label, disabled, onClick }: StepAction) {
  return (
    <button type="button" className="action-button" disabled={disabled} onClick={onClick}>
      {label}
    </button>
  );
}

interface WizardStepProps {
  state: StepState;
  title: string;
  summary: string;
  rerun?: StepAction;
  warning?: string | null;
  error?: string | null;
  children: ReactNode;
}

function WizardStep({ state, title, summary, rerun, warning, error, children }: WizardStepProps) {
  return (
    <li className="wizard-step" data-state={state}>
      <span className="wizard-marker" aria-hidden="true">
        {state === "done" ? "✓" : "○"}
      </span>
      <div>
        <div className="wizard-title-row">
          <span className="wizard-title">{title}</span>
          <span className="wizard-summary mute" title={summary}>
            {summary}
          </span>
          {state === "done" && rerun && (
            <button type="button" className="link" disabled={rerun.disabled} onClick={rerun.onClick}>
              {rerun.label}
            </button>
          )}
        </div>
        {state === "current" && <div className="wizard-action">{children}</div>}
        {state !== "todo" && warning && <p className="note alert">{warning}</p>}
        {state !== "todo" && <ErrorLine text={error} />}
      </div>
    </li>
  );
}

// The response policy choices of the form that "Connect agents", "Reconfigure" and "Configure agents" send.
export function PolicyOptions({ state }: { state: PageState }) {
  const { integrations } = state;
  const setPolicy = (change: Partial<ResponsePolicy>) =>
    state.setIntegrations({ ...integrations, policy: { ...integrations.policy, ...change } });
  return (
    <>
      <CheckOption
        label="Answer pings read-only"
        detail="response branches cannot edit files"
        checked={integrations.policy.readOnly}
        onChange={(readOnly) => setPolicy({ readOnly })}
      />
      <CheckOption
        label="Allow network in responses"
        detail="response branches may reach the internet"
        checked={integrations.policy.networkAccess}
        onChange={(networkAccess) => setPolicy({ networkAccess })}
      />
    </>
  );
}

export interface SetupWizardProps {
  snapshot: DesktopSnapshot;
  state: PageState;
  workspace: WorkspaceHandlers;
}

export function SetupWizard({ snapshot, state, workspace }: SetupWizardProps) {
  const { busy, errors } = state;
  const conditions = stepConditions(snapshot);
  const [signIn, tool, agents, chosen] = stepStates(conditions);
  const complete = conditions.every(Boolean);

  const user = snapshot.account.user;
  const cli = snapshot.setup.cli;
  const installing = busy === "cli-install";
  const detected = installedAgents(snapshot);
  const configuring = busy === "install";
  const current = snapshot.workspace.current;

  const install = () => void state.installCli();
  const configure = () => void state.configureAgents();
  const close = () => state.setWizard("closed");

  return (
    <section className="wizard" aria-labelledby="wizard-title">
      <h1 id="wizard-title">Set up zantrove</h1>
      <ol className="wizard-steps">
        <WizardStep
          state={signIn}
          title="Sign in"
          summary={user === null ? "opens your browser" : (user.name ?? user.email)}
          error={errors.account}
        >
          <WizardSignIn state={state} />
        </WizardStep>
        <WizardStep
          state={tool}
          title="Install the CLI"
          summary={cli.installed ? cli.path : "bundled with this app"}
          rerun={cli.installed ? stepAction(installing, "Reinstall", "Installing…", install) : undefined}
          warning={cli.shadowedBy === null ? null : `${cli.shadowedBy} resolves first on your PATH.`}
          error={errors.cli ?? cli.error}
        >
          <ActionButton {...stepAction(installing, "Install CLI", "Installing…", install)} />
        </WizardStep>
        <WizardStep
          state={agents}
          title="Connect your agents"
          summary={
            detected.length === 0
              ? "no Codex or Claude Code CLI detected"
              : agentList(detected, (agent) => agent.mcpInstalled, "connected", "detected")
          }
          rerun={detected.length > 0 ? stepAction(configuring, "Reconfigure", "Configuring…", configure) : undefined}
          error={errors.setup}
        >
          <PolicyOptions state={state} />
          <ActionButton {...stepAction(configuring, "Connect agents", "Configuring…", configure)} />
        </WizardStep>
        <WizardStep
          state={chosen}
          title="Create or join a workspace"
          summary={current === null ? "none yet" : `${current.name} · ${plural(current.memberCount, "member")}`}
          error={errors.workspace}
        >
          <WorkspaceChoices {...workspace} memberships={snapshot.workspace.memberships} canCreate={false} />
        </WizardStep>
      </ol>
      <div className="wizard-foot">
        {complete ? (
          <ActionButton label="Open dashboard" disabled={false} onClick={close} />
        ) : (
          <button type="button" className="link" onClick={close}>
            Skip for now
          </button>
        )}
      </div>
    </section>
  );
}
