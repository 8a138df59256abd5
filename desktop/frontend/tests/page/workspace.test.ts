// The Workspace tab: the account with its subscription and team checkout, and the current workspace.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { billing, commandFailure } from "../../src/testing/fixtures";
import { crew, JAN_5, ops, personal, signedIn } from "../../src/testing/workspaceFixtures";
import type { BillingView, DesktopSnapshot } from "../../src/types";
import { harnessPerFile, openPage, type OpenPage } from "./harness";

const harness = harnessPerFile();

const T0 = Date.UTC(2026, 11, 17, 9, 0, 0);
const JOINING = "Joining a team? Accept its invitation and ask an admin to add you to a workspace, then refresh workspaces.";
const NOTE = "Team plans: US$6/month early bird, US$10/month standard. Covers all team workspaces; personal workspaces are separate.";
const CONVERT_NOTE = `${NOTE} Unused paid individual time is credited at checkout. Your individual subscription ends after the team payment succeeds.`;
const CREATE_NOTE = `${NOTE} Your team is created after payment.`;

const section = (page: Page, heading: "Account" | "Workspace") =>
  page.locator(".tab-panel > section").filter({ has: page.getByRole("heading", { name: heading }) });

// The visible lines of an element, without blank ones.
const lines = async (locator: Locator) =>
  (await locator.innerText())
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");

async function openTab(snapshot: DesktopSnapshot, status = "Synced"): Promise<OpenPage> {
  const opened = await openPage(harness(), {
    clockAt: T0,
    responses: { desktop_snapshot: { result: snapshot }, workspace_members: { result: { team: [], workspace: [] } } },
  });
  await expect.poll(() => opened.page.locator(".status").textContent()).toBe(status);
  await opened.page.click("#tab-workspace");
  return opened;
}

// Puts the next snapshot on an open page: it arrives with the next poll.
async function show({ page, mock }: OpenPage, snapshot: DesktopSnapshot) {
  await mock.set("desktop_snapshot", { result: snapshot });
  const before = (await mock.calls("desktop_snapshot")).length;
  await page.clock.runFor(3000);
  await expect.poll(async () => (await mock.calls("desktop_snapshot")).length).toBe(before + 1);
}

describe("sections", () => {
  it("show the sign-in state before the first snapshot", async () => {
    const { page, mock, close } = await openPage(harness(), { responses: { desktop_snapshot: { hold: true } } });
    await expect.poll(() => mock.held()).toEqual(["desktop_snapshot"]);
    await page.click("#tab-workspace");
    expect(await lines(section(page, "Account"))).toEqual(["Account", "Sign in", "opens your browser"]);
    expect(await lines(section(page, "Workspace"))).toEqual(["Workspace", "Sign in to synchronize your agents."]);
    await close();
  });

  it("offer sign-in in the Account section, whose Open browser shows its failure there", async () => {
    const signedOut = signedIn(personal, {
      account: { user: null, billing: null, error: "Your sign-in has expired." },
      workspace: { available: false, selectedId: null, current: null, memberships: [] },
    });
    const { page, mock, close } = await openTab(signedOut, "Not signed in");
    const account = section(page, "Account");
    await mock.set("sign_in_start", {
      result: {
        userCode: "WXYZ-1234",
        verificationUri: "https://auth.example.com/device",
        verificationUriComplete: "https://auth.example.com/device?code=WXYZ-1234",
        expiresAt: T0 + 600_000,
        interval: 5,
      },
    });
    await account.getByRole("button", { name: "Sign in opens your browser" }).click();
    await expect.poll(() => account.locator(".code").textContent()).toBe("WXYZ-1234");
    await mock.set("open_url", commandFailure("open_url", "Only https addresses can be opened."));
    await account.getByRole("button", { name: "Open browser" }).click();
    await expect.poll(() => account.getByRole("alert").textContent()).toBe("Only https addresses can be opened.");
    expect((await mock.calls("open_url")).map((c) => c.args)).toEqual([
      { url: "https://auth.example.com/device?code=WXYZ-1234" },
      { url: "https://auth.example.com/device" },
    ]);
    await close();
  });

  // The other memberships, each with its Select, then the note on joining a team.
  const others = (...names: string[]) => [...names.flatMap((name) => [name, "Select"]), JOINING];
  const opsWorkspace = ["Ops · 0 members", "Leave", "Team subscription: Access granted.", ...others("Ada's space", "Design crew", "Lab")];
  // One page; each snapshot arrives with the next poll.
  const cases: { name: string; snapshot: DesktopSnapshot; account: string[]; workspace: string[] }[] = [
    {
      name: "a user with a name, in a personal workspace",
      snapshot: signedIn(personal),
      account: ["Ada · ada@example.com", "Sign out"],
      workspace: [
        "Ada's space · 1 member",
        "Your personal workspace uses your individual subscription.",
        ...others("Ops", "Design crew", "Lab"),
      ],
    },
    {
      name: "a user without a name, in a team workspace they do not administer",
      snapshot: signedIn(ops, { account: { user: { id: "user-1", email: "ada@example.com", name: null } } }),
      account: ["ada@example.com", "Sign out"],
      workspace: opsWorkspace,
    },
    {
      name: "the only membership",
      snapshot: signedIn({ ...ops, memberCount: 2 }, {}, [{ ...ops, memberCount: 2 }]),
      account: ["Ada · ada@example.com", "Sign out"],
      workspace: ["Ops · 2 members", "Leave", "Team subscription: Access granted.", ...others()],
    },
    {
      name: "a user whose own billing state is unknown",
      snapshot: signedIn(ops, { account: { billing: null } }),
      account: ["Ada · ada@example.com", "Sign out"],
      workspace: opsWorkspace,
    },
  ];

  it("draw each snapshot's account row and workspace", async () => {
    const opened = await openTab(cases[0].snapshot);
    const { page } = opened;
    for (const { name, snapshot, account, workspace } of cases) {
      await show(opened, snapshot);
      expect((await lines(section(page, "Account"))).slice(1, 3), name).toEqual(account);
      expect((await lines(section(page, "Workspace"))).slice(1), name).toEqual(workspace);
      expect(await page.locator(".team-management, .create-workspace").count(), name).toBe(0);
      const billingShown = snapshot.account.billing !== null;
      expect(await page.locator(".create-team").count(), name).toBe(billingShown ? 1 : 0);
      expect(await page.getByText("Your subscription:").count(), name).toBe(billingShown ? 1 : 0);
    }
    await opened.close();
  });

  it("send each action with its arguments and keep Sign out usable during other actions", async () => {
    const { page, mock, close } = await openTab(signedIn(crew));
    const account = section(page, "Account");
    const workspace = section(page, "Workspace");
    await mock.set("open_billing", { hold: true });
    await account.getByRole("button", { name: "Manage subscription" }).click();
    await expect.poll(() => mock.held()).toEqual(["open_billing"]);
    expect(await account.getByRole("button", { name: "Sign out" }).isEnabled()).toBe(true);
    for (const name of ["Manage subscription", "Leave", "Select"]) {
      expect(await page.getByRole("button", { name }).first().isDisabled(), name).toBe(true);
    }
    await account.getByRole("button", { name: "Sign out" }).click();
    await mock.set("open_billing", { result: null });
    await mock.settle("open_billing", { result: null });
    await expect.poll(() => workspace.getByRole("button", { name: "Leave" }).isEnabled()).toBe(true);
    expect(await mock.calls("sign_out")).toEqual([]);

    await workspace.getByRole("button", { name: "Manage subscription" }).click();
    await expect.poll(async () => (await mock.calls("open_billing")).length).toBe(2);
    await workspace.getByRole("button", { name: "Leave" }).click();
    await expect.poll(async () => (await mock.calls("leave_workspace")).length).toBe(1);
    await mock.set("sign_out", { hold: true });
    await account.getByRole("button", { name: "Sign out" }).click();
    await expect.poll(() => account.getByRole("button", { name: "Sign out" }).isDisabled()).toBe(true);
    const actions = (await mock.calls()).filter((c) => !["desktop_snapshot", "workspace_members"].includes(c.name));
    expect(actions.map((c) => [c.name, c.args])).toEqual([
      ["open_billing", {}],
      ["open_billing", { workspaceId: "ws-a" }],
      ["leave_workspace", { workspaceId: "ws-a" }],
      ["sign_out", undefined],
    ]);
    await close();
  });

  it("show a failed Leave under Workspace and leave the account's error alone", async () => {
    const { page, mock, close } = await openTab(signedIn(ops));
    await mock.set("open_billing", commandFailure("open_billing", "Convex billing request failed."));
    await mock.set("leave_workspace", commandFailure("leave_workspace", "Convex workspace leave failed."));
    await section(page, "Account").getByRole("button", { name: "Manage subscription" }).click();
    await expect.poll(() => section(page, "Account").getByRole("alert").textContent()).toBe("Convex billing request failed.");
    await section(page, "Workspace").getByRole("button", { name: "Leave" }).click();
    await expect.poll(() => section(page, "Workspace").getByRole("alert").textContent()).toBe("Convex workspace leave failed.");
    expect(await section(page, "Account").getByRole("alert").textContent()).toBe("Convex billing request failed.");
    await close();
  });
});

describe("billing lines", () => {
  const base: BillingView = { ...billing, granted: false, subscriptionStatus: null, seats: null };
  // The user's own line, its keep box and the checkout button, then whether the line is in the alert colour.
  const cases: [string, Partial<BillingView>, string, boolean, string, boolean][] = [
    ["granted, no date", { granted: true, subscriptionStatus: "active" }, "Access granted. Manage subscription", true, "Convert to team…", false],
    ["granted until", { granted: true, grantExpiresAt: JAN_5 }, "Access granted until Jan 5. Subscribe", false, "Create paid team…", false],
    ["trial", { plan: "trial", trialEndsAt: JAN_5 }, "Trial until Jan 5. Subscribe", false, "Create paid team…", false],
    ["trial without an end", { plan: "trial" }, "Trial. Subscribe", false, "Create paid team…", false],
    ["renews", { subscriptionStatus: "active", currentPeriodEnd: JAN_5 }, "Subscribed · renews Jan 5. Manage subscription", true, "Convert to team…", false],
    ["ends", { subscriptionStatus: "active", currentPeriodEnd: JAN_5, cancelAtPeriodEnd: true }, "Subscribed · ends Jan 5. Manage subscription", true, "Convert to team…", false],
    ["no period end", { subscriptionStatus: "active", currentPeriodEnd: 0 }, "Subscribed. Manage subscription", true, "Convert to team…", false],
    [
      "past due",
      { subscriptionStatus: "past_due", currentPeriodEnd: JAN_5 },
      "Subscribed · renews Jan 5 · payment failed; update billing. Manage subscription",
      true,
      "Convert to team…",
      false,
    ],
    ["required", { plan: "required" }, "Subscribe to enable coordination. Subscribe", false, "Create paid team…", true],
    ["required, still active", { plan: "required", subscriptionStatus: "unpaid" }, "Payment needs attention. Coordination is paused. Manage subscription", true, "Convert to team…", true],
    ["canceled", { plan: "none", subscriptionStatus: "canceled" }, "Subscribe to enable coordination. Subscribe", false, "Create paid team…", false],
    ["expired", { plan: "none", subscriptionStatus: "incomplete_expired" }, "Subscribe to enable coordination. Subscribe", false, "Create paid team…", false],
    ["empty status", { plan: "none", subscriptionStatus: "" }, "Payment needs attention. Coordination is paused. Manage subscription", false, "Create paid team…", false],
    ["founder", { subscriptionStatus: "active", founderNumber: 12 }, "Subscribed. Founder #12. Manage subscription", true, "Convert to team…", false],
    ["founder 0", { subscriptionStatus: "active", founderNumber: 0 }, "Subscribed. Manage subscription", true, "Convert to team…", false],
  ];

  it("follow the first rule that applies", async () => {
    const opened = await openTab(signedIn(ops));
    const { page } = opened;
    const line = page.locator("p.note").filter({ hasText: "Your subscription:" });
    for (const [name, patch, text, keep, checkout, alert] of cases) {
      await show(opened, signedIn(ops, { account: { billing: { ...base, ...patch } } }));
      expect(await line.textContent(), name).toBe(`Your subscription: ${text}`);
      expect(await line.getAttribute("class"), name).toBe(alert ? "note alert" : "note");
      expect(await page.locator(".member-option").count(), name).toBe(keep ? 1 : 0);
      expect(await page.locator(".create-team button").textContent(), name).toBe(checkout);
      expect(await page.locator(".create-team + .note").textContent(), name).toBe(keep ? CONVERT_NOTE : CREATE_NOTE);
    }
    await opened.close();
  });

  it("offer the team's button to its admins only", async () => {
    const required: BillingView = { ...base, plan: "required" };
    const opened = await openTab(signedIn({ ...ops, billing: required }));
    const line = opened.page.locator("p.note").filter({ hasText: "Team subscription:" });
    expect(await line.textContent()).toBe("Team subscription: Subscribe to enable coordination.");
    expect(await line.getAttribute("class")).toBe("note alert");
    await show(opened, signedIn({ ...crew, billing: required }));
    expect(await line.textContent()).toBe("Team subscription: Subscribe to enable coordination. Subscribe");
    await opened.close();
  });
});

describe("team checkout", () => {
  it("converts the personal subscription unless it is kept", async () => {
    const { page, mock, close } = await openTab(signedIn(ops));
    const field = page.getByRole("textbox", { name: "New team name" });
    const keep = page.getByRole("checkbox", { name: "Keep my personal subscription too (billed separately)" });
    const note = page.locator(".create-team + .note");
    expect(await field.getAttribute("maxlength")).toBe("80");
    expect(await field.getAttribute("placeholder")).toBe("New team name");

    await field.fill("Acme");
    await page.getByRole("button", { name: "Convert to team…" }).click();
    await expect.poll(() => field.inputValue()).toBe("");

    await keep.check();
    expect(await note.textContent()).toBe(CREATE_NOTE);
    await field.fill("Acme");
    await page.getByRole("button", { name: "Create paid team…" }).press("Enter");
    await expect.poll(() => field.inputValue()).toBe("");

    await keep.uncheck();
    expect(await note.textContent()).toBe(CONVERT_NOTE);
    expect((await mock.calls("create_team")).map((c) => c.args)).toEqual([
      { name: "Acme", convertIndividual: true },
      { name: "Acme", convertIndividual: false },
    ]);
    await close();
  });

  it("sends the trimmed name, refuses spaces only and keeps the text after a failure", async () => {
    const { page, mock, close } = await openTab(signedIn(ops));
    const field = page.getByRole("textbox", { name: "New team name" });
    const submit = page.locator(".create-team button");
    expect(await submit.isDisabled()).toBe(true);
    await field.fill("   ");
    expect(await submit.isDisabled()).toBe(true);
    await field.press("Enter");

    await mock.set("create_team", commandFailure("create_team", "A team named Acme exists."));
    await field.fill("  Acme  ");
    await submit.click();
    await expect.poll(() => section(page, "Account").getByRole("alert").textContent()).toBe("A team named Acme exists.");
    expect(await field.inputValue()).toBe("  Acme  ");
    expect((await mock.calls("create_team")).map((c) => c.args)).toEqual([{ name: "Acme", convertIndividual: true }]);
    await close();
  });
});
