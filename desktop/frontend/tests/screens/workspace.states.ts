// The Workspace tab: signing in from it, a personal workspace, a team the user only belongs to, a team they
// administer with its member boxes, and failed actions in both sections.
import { billing, commandFailure } from "../../src/testing/fixtures";
import { crew, JAN_5, members, ops, personal, signedIn } from "../../src/testing/workspaceFixtures";
import type { OpenPage } from "../page/harness";
import { onTab, T0, type ScreenState } from "./states";

// The paused clock holds back the reveal of the team-management module once it has loaded.
async function managementShown({ page }: OpenPage) {
  for (let step = 0; step < 50; step++) {
    if ((await page.locator(".workspace-members .member-option").count()) > 0) return;
    await page.clock.runFor(100);
  }
  throw new Error("the team-management module did not show");
}

export const states: ScreenState[] = [
  {
    name: "workspace-signing-in",
    responses: {
      desktop_snapshot: {
        result: signedIn(personal, {
          account: { user: null, billing: null, error: "Your sign-in has expired." },
          workspace: { available: false, selectedId: null, current: null, memberships: [] },
        }),
      },
      sign_in_start: {
        result: {
          userCode: "WXYZ-1234",
          verificationUri: "https://auth.example.com/device",
          verificationUriComplete: "https://auth.example.com/device?code=WXYZ-1234",
          expiresAt: T0 + 600_000,
          interval: 5,
        },
      },
    },
    reach: async (open) => {
      await onTab("workspace")(open);
      await open.page.getByRole("button", { name: "Sign in opens your browser" }).click();
      await open.page.locator(".code").waitFor();
    },
  },
  {
    name: "workspace-personal",
    responses: { desktop_snapshot: { result: signedIn(personal, { account: { billing: { ...billing, granted: false, currentPeriodEnd: JAN_5, founderNumber: 12 } } }) } },
    reach: onTab("workspace"),
  },
  {
    name: "workspace-team-member",
    responses: {
      desktop_snapshot: {
        result: signedIn(
          { ...ops, memberCount: 4, billing: { ...billing, granted: false, plan: "required", subscriptionStatus: null } },
          { account: { billing: { ...billing, granted: false, plan: "trial", trialEndsAt: JAN_5, subscriptionStatus: null } } },
        ),
      },
    },
    reach: onTab("workspace"),
  },
  {
    name: "workspace-team-admin",
    responses: { desktop_snapshot: { result: signedIn(crew) }, workspace_members: { result: members } },
    reach: async (open) => {
      await onTab("workspace")(open);
      await managementShown(open);
    },
  },
  {
    name: "workspace-failed-actions",
    responses: {
      desktop_snapshot: { result: signedIn(ops) },
      open_billing: commandFailure("open_billing", "Convex billing request failed."),
      leave_workspace: commandFailure("leave_workspace", "Convex workspace leave failed."),
    },
    reach: async (open) => {
      await onTab("workspace")(open);
      const { page } = open;
      await page.getByRole("button", { name: "Manage subscription" }).click();
      await page.getByText("Convex billing request failed.").waitFor();
      await page.getByRole("button", { name: "Leave" }).click();
      await page.getByText("Convex workspace leave failed.").waitFor();
    },
  },
];
