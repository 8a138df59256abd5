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

export const NAME_MAX = 80;

export interface NameFormProps {
  className: string;
  placeholder: string;
  submitLabel: string;
  disabled: boolean;
  // Gets the trimmed name; the field empties when it resolves to true.
  onSubmit(name: string): Promise<boolean>;
}

// A box with one name field and its submit link, which is disabled while the trimmed name is empty.
export function NameForm({ className, placeholder, submitLabel, disabled, onSubmit }: NameFormProps) {
  const [name, setName] = useState("");
  const trimmed = name.trim();
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (disabled || trimmed === "") return;
    if (await onSubmit(trimmed)) setName("");
  };
  return (
    <form className={`box ${className}`} onSubmit={submit}>
      <input
        type="text"
        maxLength={NAME_MAX}
        placeholder={placeholder}
        aria-label={placeholder}
        value={name}
        onChange={(event) => setName(event.target.value)}
      />
      <button type="submit" className="link" disabled={disabled || trimmed === ""}>
        {submitLabel}
      </button>
    </form>
  );
}

export function WorkspaceChoices({ busy, memberships, onCreate, onRefresh, onSelect, canCreate }: WorkspaceChoicesProps) {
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
        <NameForm
          className="create-workspace"
          placeholder="New workspace name"
          submitLabel={busy === "workspace-create" ? "Creating…" : "Create workspace"}
          disabled={busy !== null}
          onSubmit={onCreate}
        />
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
