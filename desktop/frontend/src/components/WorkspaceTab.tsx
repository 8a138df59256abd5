// The Workspace tab: who is signed in and what they pay for, then the workspace the desktop syncs.
import { Component, lazy, Suspense, useState, type ReactNode } from "react";
import { hasNamedActiveSubscription, teamCheckoutNote } from "../billing";
import type { CommandClient } from "../commands";
import { errorText, plural } from "../format";
import type { PageState } from "../pageState";
import type { DesktopSnapshot, WorkspaceView } from "../types";
import { BillingNote } from "./BillingNote";
import { ErrorLine, NameForm, WorkspaceChoices } from "./common";
import type { WorkspaceHandlers } from "./SetupWizard";
import { AccountSignIn } from "./SignIn";

// Team management lives in a script of its own, fetched the first time it is drawn.
const WorkspaceManagement = lazy(() =>
  import("../workspace-management").then((module) => ({ default: module.WorkspaceManagement })),
);

type Actions = Pick<PageState, "busy" | "run">;

export interface WorkspaceTabProps {
  state: PageState;
  client: CommandClient;
  choices: WorkspaceHandlers;
}

export function WorkspaceTab({ state, client, choices }: WorkspaceTabProps) {
  const { snapshot, errors } = state;
  return (
    <>
      <AccountSection state={state} client={client} />
      <WorkspaceSection
        key={snapshot?.account.user?.id ?? ""}
        snapshot={snapshot}
        error={errors.workspace}
        actions={state}
        client={client}
        choices={choices}
      />
    </>
  );
}

function AccountSection({ state, client }: { state: PageState; client: CommandClient }) {
  const { snapshot, busy, run } = state;
  const [keepIndividual, setKeepIndividual] = useState(false);
  const user = snapshot?.account.user ?? null;
  const billing = snapshot?.account.billing ?? null;
  const keepOffered = billing !== null && hasNamedActiveSubscription(billing);
  const convert = keepOffered && !keepIndividual;

  return (
    <section>
      <h2>Account</h2>
      {user === null ? (
        <AccountSignIn state={state} />
      ) : (
        <div className="row">
          <span className="grow" title={user.email}>
            {user.name ?? user.email}
            {user.name !== null && (
              <>
                <span className="mute"> · </span>
                {user.email}
              </>
            )}
          </span>
          <div className="actions">
            <button
              type="button"
              className="link"
              disabled={busy === "sign-out"}
              onClick={() => void run("account", "sign-out", () => client.signOut())}
            >
              Sign out
            </button>
          </div>
        </div>
      )}
      {/* Without the user's own billing state nothing here could say what a checkout would do to it. */}
      {user !== null && billing !== null && (
        <>
          <BillingNote
            billing={billing}
            label="Your subscription"
            offered
            disabled={busy !== null}
            onOpen={() => void run("account", "individual-billing", () => client.openBilling())}
          />
          {keepOffered && (
            <label className="member-option">
              <input
                type="checkbox"
                checked={keepIndividual}
                onChange={(event) => setKeepIndividual(event.target.checked)}
              />
              Keep my personal subscription too (billed separately)
            </label>
          )}
          <NameForm
            className="create-team"
            placeholder="New team name"
            submitLabel={convert ? "Convert to team…" : "Create paid team…"}
            disabled={busy !== null}
            onSubmit={(name) => run("account", "team-checkout", () => client.createTeam(name, convert))}
          />
          <p className="note">{teamCheckoutNote(convert)}</p>
        </>
      )}
      <ErrorLine text={state.errors.account} />
    </section>
  );
}

interface WorkspaceSectionProps {
  snapshot: DesktopSnapshot | null;
  error: string | undefined;
  actions: Actions;
  client: CommandClient;
  choices: WorkspaceHandlers;
}

function WorkspaceSection({ snapshot, error, actions, client, choices }: WorkspaceSectionProps) {
  if (snapshot === null || snapshot.account.user === null) {
    return (
      <section>
        <h2>Workspace</h2>
        <p className="mute">Sign in to synchronize your agents.</p>
        <ErrorLine text={error} />
      </section>
    );
  }
  const current = snapshot.workspace.current;
  const others = snapshot.workspace.memberships.filter((workspace) => workspace.id !== current?.id);
  const manages = current !== null && managesTeam(current);
  return (
    <section>
      <h2>Workspace</h2>
      {current !== null && <CurrentWorkspace workspace={current} actions={actions} client={client} />}
      <WorkspaceChoices {...choices} memberships={others} canCreate={manages} />
      <ErrorLine text={error} />
    </section>
  );
}

const managesTeam = (workspace: WorkspaceView) => workspace.teamId !== null && workspace.admin;

function CurrentWorkspace({ workspace, actions, client }: { workspace: WorkspaceView; actions: Actions; client: CommandClient }) {
  const { busy, run } = actions;
  const team = workspace.teamId !== null;
  return (
    <>
      <div className="row">
        <span className="grow" title={workspace.name}>
          {workspace.name} <span className="mute">· {plural(workspace.memberCount, "member")}</span>
        </span>
        {team && (
          <div className="actions">
            <button
              type="button"
              className="link danger"
              disabled={busy !== null}
              onClick={() => void run("workspace", "workspace-leave", () => client.leaveWorkspace(workspace.id))}
            >
              Leave
            </button>
          </div>
        )}
      </div>
      {team ? (
        <BillingNote
          billing={workspace.billing}
          label="Team subscription"
          offered={workspace.admin}
          disabled={busy !== null}
          onOpen={() => void run("workspace", "workspace-billing", () => client.openBilling(workspace.id))}
        />
      ) : (
        <p className="note">Your personal workspace uses your individual subscription.</p>
      )}
      {managesTeam(workspace) && (
        <TeamManagementBoundary key={workspace.id}>
          <Suspense fallback={<p className="mute team-management">Loading WorkOS management…</p>}>
            <WorkspaceManagement workspaceId={workspace.id} />
          </Suspense>
        </TeamManagementBoundary>
      )}
    </>
  );
}

// Keeps a failure of the team-management module (its download included) to the module's own place.
class TeamManagementBoundary extends Component<{ children: ReactNode }, { failure: { error: unknown } | null }> {
  state: { failure: { error: unknown } | null } = { failure: null };

  static getDerivedStateFromError(error: unknown) {
    return { failure: { error } };
  }

  render() {
    const { failure } = this.state;
    if (failure === null) return this.props.children;
    return (
      <div className="team-management">
        <ErrorLine text={`WorkOS organization management is unavailable: ${errorText(failure.error)}`} />
        <button type="button" className="link" onClick={() => this.setState({ failure: null })}>
          Retry management
        </button>
      </div>
    );
  }
}
