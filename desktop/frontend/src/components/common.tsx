// Small components that several screens share.
import { useState, type FormEvent } from "react";
import type { ActionName } from "../pageState";
import type { WorkspaceView } from "../types";

export function ErrorLine({ text }: { text?: string | null }) {
  if (!text) return null;
  return (
    <p className="error" role="alert">
      {text}
    </p>
  );
}

export function NeedsWorkspace() {
  return (
    <section>
      <p className="mute">Sign in and choose a workspace first.</p>
    </section>
  );
}

export interface CheckOptionProps {
  label: string;
  detail: string;
  checked: boolean;
  disabled?: boolean;
  onChange(checked: boolean): void;
}

export function CheckOption({ label, detail, checked, disabled = false, onChange }: CheckOptionProps) {
  return (
    <label className={disabled ? "check is-disabled" : "check"}>
      <input
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.target.checked)}
      />
      <span className="check-copy">
        <span>{label}</span>
        <span className="mute">{detail}</span>
      </span>
    </label>
  );
}

export interface WorkspaceChoicesProps {
  busy: ActionName | null;
  memberships: WorkspaceView[];
  onCreate(name: string): Promise<boolean>;
  onRefresh(): void;
  onSelect(workspaceId: string): void;
  canCreate: boolean;
}

export const WORKSPACE_NAME_MAX = 80;

export function WorkspaceChoices({ busy, memberships, onCreate, onRefresh, onSelect, canCreate }: WorkspaceChoicesProps) {
  const [name, setName] = useState("");
  const trimmed = name.trim();
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy !== null || trimmed === "") return;
    if (await onCreate(trimmed)) setName("");
  };
  return (
    <div className="workspace-choices">
      {memberships.map((workspace) => (
        <div className="row" key={workspace.id}>
          <span className="grow" title={workspace.name}>
            {workspace.name}
          </span>
          <button type="button" className="link" disabled={busy !== null} onClick={() => onSelect(workspace.id)}>
            Select
          </button>
        </div>
      ))}
      {canCreate && (
        <form className="box create-workspace" onSubmit={submit}>
          <input
            type="text"
            maxLength={WORKSPACE_NAME_MAX}
            placeholder="New workspace name"
            aria-label="New workspace name"
            value={name}
            onChange={(event) => setName(event.target.value)}
          />
          <button type="submit" className="link" disabled={busy !== null || trimmed === ""}>
            {busy === "workspace-create" ? "Creating…" : "Create workspace"}
          </button>
        </form>
      )}
      <p className="note">
        Joining a team? Accept its invitation and ask an admin to add you to a workspace, then{" "}
        <button type="button" className="link" disabled={busy !== null} onClick={onRefresh}>
          refresh workspaces
        </button>
        .
      </p>
    </div>
  );
}
