// Team management for a team admin: who of the team belongs to the workspace, and WorkOS's widget for the
// team's invitations and roles. Loaded as a script of its own, only when a team admin first needs it.
import { MutationCache, QueryCache, QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { UsersManagement, WorkOsWidgets } from "@workos-inc/widgets";
import { useCallback, useEffect, useState } from "react";
import { commandClient } from "./commands";
import { ErrorLine } from "./components/common";
import { errorText } from "./format";
import type { WorkspaceMembers } from "./types";
import "./workspace-management.css";

// A failure the page shows is also written to the error console, which the page's logging forwards.
function reported(text: string): string {
  console.error(text);
  return text;
}

export function WorkspaceManagement({ workspaceId }: { workspaceId: string }) {
  const [open, setOpen] = useState(false);
  const [managementError, setManagementError] = useState<string | null>(null);
  // One cache for the module's life, so what the widget fetched survives closing and reopening the panel.
  const [requests] = useState(() => {
    const report = (error: unknown) =>
      setManagementError(reported(`WorkOS organization management failed: ${errorText(error)}`));
    return new QueryClient({
      queryCache: new QueryCache({ onError: report }),
      mutationCache: new MutationCache({ onError: report }),
    });
  });

  const provideManagementToken = useCallback(async () => {
    try {
      const token = await commandClient.managementToken(workspaceId);
      setManagementError(null);
      return token;
    } catch (error) {
      setManagementError(reported(`Could not open WorkOS organization management: ${errorText(error)}`));
      throw error;
    }
  }, [workspaceId]);

  return (
    <div className="team-management">
      <WorkspaceMembersEditor workspaceId={workspaceId} />
      <p className="note">
        <button type="button" className="link" onClick={() => setOpen(!open)}>
          {open ? "Close management" : "Manage team invitations and roles"}
        </button>
      </p>
      {open && (
        <div className="management-panel">
          <QueryClientProvider client={requests}>
            <WorkOsWidgets queryClient={requests}>
              <UsersManagement authToken={provideManagementToken} />
            </WorkOsWidgets>
          </QueryClientProvider>
        </div>
      )}
      <ErrorLine text={managementError} />
    </div>
  );
}

function WorkspaceMembersEditor({ workspaceId }: { workspaceId: string }) {
  const [members, setMembers] = useState<WorkspaceMembers | null>(null);
  const [selection, setSelection] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let current = true;
    const load = async () => {
      try {
        const result = await commandClient.workspaceMembers(workspaceId);
        const ids = result.workspace.map((member) => member.userId);
        if (!current) return;
        setMembers(result);
        setSelection(ids);
      } catch (failure) {
        if (current) setError(reported(`Could not load workspace members: ${errorText(failure)}`));
      }
    };
    void load();
    return () => {
      current = false;
    };
  }, [workspaceId]);

  const toggle = (userId: string, ticked: boolean) =>
    setSelection((ids) => (ticked ? [...ids, userId] : ids.filter((id) => id !== userId)));

  const save = async () => {
    setSaving(true);
    try {
      await commandClient.setWorkspaceMembers(workspaceId, selection);
      setError(null);
    } catch (failure) {
      setError(reported(`Could not save workspace members: ${errorText(failure)}`));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="workspace-members">
      <p>Members of this workspace</p>
      {members?.team.map((member) => (
        <label className="member-option" key={member.userId}>
          <input
            type="checkbox"
            checked={selection.includes(member.userId)}
            onChange={(event) => toggle(member.userId, event.target.checked)}
          />
          {member.name ?? member.email}
        </label>
      ))}
      <p className="note">
        <button type="button" className="link" disabled={members === null || saving} onClick={() => void save()}>
          {saving ? "Saving…" : "Save workspace members"}
        </button>
      </p>
      <ErrorLine text={error} />
    </div>
  );
}
