// The page's side of the device sign-in: polling the desktop until the code is confirmed, refused or expired.
import { errorText } from "./format";
import type { DeviceSignIn } from "./types";

export const SLOWDOWN_STEP_MS = 5000;
export const SIGN_IN_DENIED = "Sign-in was denied in the browser.";
export const SIGN_IN_EXPIRED = "The sign-in code expired. Start again.";

export interface SignInPollHooks {
  // One `sign_in_poll` call.
  poll(): Promise<unknown>;
  // Writes the account error slot; undefined clears it.
  show(text: string | undefined): void;
  // The flow is over: the pending sign-in is dropped, and the snapshot refreshed when asked.
  finish(refresh: boolean): void;
}

// The desktop marks a failed poll retryable only while it still holds the pending sign-in.
const isRetryable = (failure: unknown) =>
  typeof failure === "object" && failure !== null && (failure as { retryable?: unknown }).retryable === true;

// Polls for one pending sign-in until it ends; the returned function stops it, and an answer that arrives
// after that is dropped.
export function pollSignIn(login: DeviceSignIn, hooks: SignInPollHooks): () => void {
  let wait = Math.max(1, login.interval) * 1000;
  let stopped = false;
  let timer: number | undefined;

  const schedule = () => {
    const remaining = Math.max(0, login.expiresAt - Date.now());
    timer = window.setTimeout(() => void pollOnce(), Math.min(wait, remaining));
  };

  const pollOnce = async () => {
    timer = undefined;
    let answer: unknown;
    try {
      answer = await hooks.poll();
    } catch (failure) {
      if (stopped) return;
      hooks.show(errorText(failure));
      if (isRetryable(failure) && Date.now() < login.expiresAt) schedule();
      else hooks.finish(true);
      return;
    }
    if (stopped) return;
    switch (answer) {
      case "pending":
        schedule();
        break;
      case "slowdown":
        wait += SLOWDOWN_STEP_MS;
        schedule();
        break;
      case "complete":
        hooks.show(undefined);
        hooks.finish(true);
        break;
      case "denied":
        hooks.show(SIGN_IN_DENIED);
        hooks.finish(false);
        break;
      default:
        hooks.show(SIGN_IN_EXPIRED);
        hooks.finish(false);
    }
  };

  schedule();
  return () => {
    stopped = true;
    if (timer !== undefined) window.clearTimeout(timer);
  };
}
