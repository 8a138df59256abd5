// Screens that fill the tabs and the wizard. Each receives what the frame hands it; the
// screens' own content is added with their features.
import type { ActionName, Errors } from "../pageState";
import type { DesktopSnapshot } from "../types";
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
