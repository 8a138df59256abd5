// The setup wizard's step states, and the sign-in flow of its first step.
import { makeSnapshot, workspaceView } from "../../src/testing/fixtures";
import type { DesktopSnapshot, DeviceSignIn } from "../../src/types";
import type { OpenPage } from "../page/harness";
import { onTab, T0, type ScreenState } from "./states";

const design = workspaceView("ws-1", "Design crew");
const ops = workspaceView("ws-2", "Ops", { memberCount: 1 });

export const signedOut: DesktopSnapshot = makeSnapshot({
  account: { user: null },
  workspace: { selectedId: null, current: null, memberships: [] },
  setup: { complete: false },
});

export const deviceSignIn: DeviceSignIn = {
  userCode: "WDJB-MJHT",
  verificationUri: "https://auth.example.com/device",
  verificationUriComplete: "https://auth.example.com/device?user_code=WDJB-MJHT",
  expiresAt: T0 + 600_000,
  interval: 5,
};

const wizardShown = async ({ page }: OpenPage) => {
  await page.locator(".wizard").waitFor();
};

// Signed out, then "Sign in": the code box with the device code, polling until the test settles it.
const signInStarted = async (open: OpenPage) => {
  await wizardShown(open);
  await open.page.getByRole("button", { name: "Sign in" }).click();
  await open.page.locator(".wizard .code").waitFor();
};

const signInResponses = (poll: { result: unknown } | { hold: true }) => ({
  desktop_snapshot: { result: signedOut },
  sign_in_start: { result: deviceSignIn },
  open_url: { result: null },
  sign_in_poll: poll,
});

export const states: ScreenState[] = [
  {
    name: "wizard-signed-out",
    responses: { desktop_snapshot: { result: signedOut } },
    reach: wizardShown,
  },
  {
    name: "wizard-sign-in-code",
    responses: signInResponses({ hold: true }),
    reach: signInStarted,
  },
  {
    name: "wizard-sign-in-denied",
    responses: signInResponses({ result: "denied" }),
    reach: async (open) => {
      await signInStarted(open);
      await open.page.clock.runFor(deviceSignIn.interval * 1000);
      await open.page.locator(".wizard .error").waitFor();
    },
  },
  {
    name: "wizard-install-cli",
    responses: {
      desktop_snapshot: {
        result: makeSnapshot({
          setup: { complete: false, cli: { installed: false, error: "The bundled CLI could not be read." } },
          workspace: { current: null, selectedId: null, memberships: [design, ops] },
        }),
      },
    },
    reach: wizardShown,
  },
  {
    name: "wizard-shadowed-cli",
    responses: {
      desktop_snapshot: {
        result: makeSnapshot({
          setup: {
            complete: false,
            cli: { shadowedBy: "/usr/local/bin/zantrove" },
            agents: [
              { id: "codex", name: "Codex", installed: true, mcpInstalled: true, skillInstalled: true },
              { id: "claude", name: "Claude Code", installed: true, mcpInstalled: false, skillInstalled: false },
            ],
          },
        }),
      },
    },
    reach: wizardShown,
  },
  {
    name: "wizard-no-agents",
    responses: {
      desktop_snapshot: {
        result: makeSnapshot({
          setup: { complete: false, agents: [] },
          workspace: { current: null, selectedId: null, memberships: [design, ops] },
        }),
      },
    },
    reach: wizardShown,
  },
  {
    name: "wizard-all-done",
    responses: { desktop_snapshot: { result: makeSnapshot({ workspace: { selectedId: "ws-2", current: ops, memberships: [design, ops] } }) } },
    reach: async (open) => {
      await onTab("setup")(open);
      await open.page.getByRole("button", { name: "Restart setup" }).click();
      await wizardShown(open);
    },
  },
];
