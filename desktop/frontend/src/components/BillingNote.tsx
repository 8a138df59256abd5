// One line on a subscription: its state and, where offered, the button that opens billing.
import { billingStateText, founderText, isSubscriptionActive } from "../billing";
import type { BillingView } from "../types";

export interface BillingNoteProps {
  billing: BillingView;
  label: string;
  offered: boolean;
  disabled: boolean;
  onOpen(): void;
}

export function BillingNote({ billing, label, offered, disabled, onOpen }: BillingNoteProps) {
  return (
    <p className={billing.plan === "required" ? "note alert" : "note"}>
      {label}: {billingStateText(billing)}
      {founderText(billing)}
      {offered && (
        <>
          {" "}
          <button type="button" className="link" disabled={disabled} onClick={onOpen}>
            {isSubscriptionActive(billing) ? "Manage subscription" : "Subscribe"}
          </button>
        </>
      )}
    </p>
  );
}
