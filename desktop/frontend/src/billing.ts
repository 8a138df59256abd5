// Texts and rules the page derives from a billing state.
import type { BillingView } from "./types";

type Status = Pick<BillingView, "subscriptionStatus">;

// An empty status text still counts as a subscription; only these two end one.
export function isSubscriptionActive({ subscriptionStatus }: Status): boolean {
  return (
    subscriptionStatus !== null &&
    subscriptionStatus !== undefined &&
    subscriptionStatus !== "canceled" &&
    subscriptionStatus !== "incomplete_expired"
  );
}

// The team checkout converts the personal subscription only when one is active under a named status.
export function hasNamedActiveSubscription(billing: Status): boolean {
  return isSubscriptionActive(billing) && billing.subscriptionStatus !== "";
}

// Month abbreviated and day, no year, in the user's locale and time zone.
export function formatShortDate(unixMillis: number): string {
  return new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" }).format(new Date(unixMillis));
}

const isSetTime = (time: number | null | undefined): time is number => time !== null && time !== undefined && time !== 0;

export function billingStateText(billing: BillingView): string {
  if (billing.granted) {
    return `Access granted${isSetTime(billing.grantExpiresAt) ? ` until ${formatShortDate(billing.grantExpiresAt)}` : ""}.`;
  }
  if (billing.plan === "trial") {
    return isSetTime(billing.trialEndsAt) ? `Trial until ${formatShortDate(billing.trialEndsAt)}.` : "Trial.";
  }
  if (billing.plan === "subscribed") {
    const period = isSetTime(billing.currentPeriodEnd)
      ? ` · ${billing.cancelAtPeriodEnd === true ? "ends" : "renews"} ${formatShortDate(billing.currentPeriodEnd)}`
      : "";
    const pastDue = billing.subscriptionStatus === "past_due" ? " · payment failed; update billing" : "";
    return `Subscribed${period}${pastDue}.`;
  }
  if (isSubscriptionActive(billing)) return "Payment needs attention. Coordination is paused.";
  return "Subscribe to enable coordination.";
}

export function founderText({ founderNumber }: BillingView): string {
  return founderNumber !== null && founderNumber !== undefined && founderNumber !== 0 ? ` Founder #${founderNumber}.` : "";
}

export const TEAM_PLANS_NOTE =
  "Team plans: US$6/month early bird, US$10/month standard. Covers all team workspaces; personal workspaces are separate.";

export function teamCheckoutNote(convert: boolean): string {
  return (
    TEAM_PLANS_NOTE +
    (convert
      ? " Unused paid individual time is credited at checkout. Your individual subscription ends after the team payment succeeds."
      : " Your team is created after payment.")
  );
}
