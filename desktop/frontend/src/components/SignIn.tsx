// The sign-in display: the button that starts a device sign-in, or the pending code while the browser confirms it.
import type { PageState } from "../pageState";
import type { DeviceSignIn } from "../types";

export interface SignInCodeBoxProps {
  login: DeviceSignIn;
  onOpen(): void;
  openDisabled: boolean;
  onCancel(): void;
}

export function SignInCodeBox({ login, onOpen, openDisabled, onCancel }: SignInCodeBoxProps) {
  return (
    <div className="sign-in-code">
      <div className="box">
        <code className="code">{login.userCode}</code>
        <button type="button" className="link" disabled={openDisabled} onClick={onOpen}>
          Open browser
        </button>
        <button type="button" className="link" onClick={onCancel}>
          Cancel
        </button>
      </div>
      <p className="note">Confirm this code in the browser window that just opened. Waiting for WorkOS…</p>
    </div>
  );
}

const startLabel = (state: PageState) => (state.busy === "sign-in" ? "Contacting WorkOS…" : "Sign in");

// The wizard's first step: "Open browser" goes through the runner.
export function WizardSignIn({ state }: { state: PageState }) {
  const { login, busy } = state;
  if (login !== null) {
    return (
      <SignInCodeBox
        login={login}
        onOpen={() => void state.openLogin()}
        openDisabled={busy !== null}
        onCancel={() => void state.cancelLogin()}
      />
    );
  }
  return (
    <button type="button" className="action-button" disabled={busy === "sign-in"} onClick={() => void state.startLogin()}>
      {startLabel(state)}
    </button>
  );
}

// The Account section's display: "Open browser" opens the page without the code directly, outside the runner.
export function AccountSignIn({ state }: { state: PageState }) {
  const { login, busy } = state;
  if (login !== null) {
    return (
      <SignInCodeBox
        login={login}
        onOpen={() => state.openLoginDirect()}
        openDisabled={false}
        onCancel={() => void state.cancelLogin()}
      />
    );
  }
  const starting = busy === "sign-in";
  return (
    <button
      type="button"
      className={starting ? "box primary is-busy" : "box primary"}
      disabled={starting}
      onClick={() => void state.startLogin()}
    >
      <span className="grow">{startLabel(state)}</span>
      <span className="mute">opens your browser</span>
    </button>
  );
}
