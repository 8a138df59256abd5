// Screens that fill the tabs and the wizard. Each receives what the frame hands it; the
// screens' own content is added with their features.
import type { ActionName, Errors } from "../pageState";
import type { DesktopSnapshot, UninstallReport } from "../types";
import { ErrorLine, WorkspaceChoices, type WorkspaceChoicesProps } from "./common";

export function AccountSection(_: { snapshot: DesktopSnapshot | null; errors: Errors; busy: ActionName | null }) {
  return (
    <section>
      <h2>Account</h2>
    </section>
  );
}

export interface WorkspaceSectionProps extends Omit<WorkspaceChoicesProps, "memberships" | "canCreate"> {
  snapshot: DesktopSnapshot | null;
  error: string | undefined;
}

export function WorkspaceSection({ snapshot, error, ...choices }: WorkspaceSectionProps) {
  const current = snapshot?.workspace.current ?? null;
  const memberships = (snapshot?.workspace.memberships ?? []).filter((w) => w.id !== current?.id);
  return (
    <section>
      <h2>Workspace</h2>
      <WorkspaceChoices
        {...choices}
        memberships={memberships}
        canCreate={current !== null && current.teamId !== null && current.admin}
      />
      <ErrorLine text={error} />
    </section>
  );
}

export function SetupPanel(_: { snapshot: DesktopSnapshot | null; busy: ActionName | null }) {
  return <div className="setup-panel" />;
}

export interface SetupWizardProps {
  snapshot: DesktopSnapshot;
  onClose(): void;
}

export function SetupWizard({ onClose }: SetupWizardProps) {
  return (
    <section className="wizard" aria-labelledby="wizard-title">
      <h1 id="wizard-title">Set up zantrove</h1>
      <ol className="wizard-steps" />
      <div className="wizard-foot">
        <button type="button" className="link" onClick={onClose}>
          Skip for now
        </button>
      </div>
    </section>
  );
}

export function UninstallReportPage(_: { report: UninstallReport }) {
  return <section className="uninstall-report" aria-label="Uninstall report" />;
}
