// The Live tab's exchanges: the snapshot's recent activity joined with the pushed events.
import { useEffect, useMemo, useState } from "react";
import { applyLiveEvent, joinActivity, type ActivityLink } from "./activity";
import type { CommandClient } from "./commands";
import { errorText } from "./format";
import type { ActivityEvent } from "./types";

export const CLOCK_TICK_MS = 1000;

export interface LiveActivity {
  links: ActivityLink[];
  error: string | null;
  now: number;
}

const NO_ITEMS: ActivityEvent[] = [];

export function useLiveActivity(client: CommandClient, items: ActivityEvent[] | undefined): LiveActivity {
  const [live, setLive] = useState<ActivityLink[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    let mounted = true;
    let unsubscribe: (() => void) | null = null;
    client
      .subscribeActivity((event) => setLive((current) => applyLiveEvent(current, event, Date.now())))
      .then(
        (stop) => {
          if (mounted) unsubscribe = stop;
          else stop();
        },
        (failure: unknown) => {
          console.error("Live activity subscription failed", failure);
          if (mounted) setError(`Live activity could not start: ${errorText(failure)}`);
        },
      );
    return () => {
      mounted = false;
      unsubscribe?.();
    };
  }, [client]);

  // The clock moves only what is on screen: while the page is hidden (the dashboard folded away) it stops, and it
  // catches up the moment the page is shown again.
  useEffect(() => {
    let tick: number | undefined;
    const run = () => {
      tick = window.setInterval(() => setNow(Date.now()), CLOCK_TICK_MS);
    };
    const follow = () => {
      window.clearInterval(tick);
      tick = undefined;
      if (document.visibilityState === "hidden") return;
      setNow(Date.now());
      run();
    };
    if (document.visibilityState !== "hidden") run();
    document.addEventListener("visibilitychange", follow);
    return () => {
      document.removeEventListener("visibilitychange", follow);
      window.clearInterval(tick);
    };
  }, []);

  const source = items ?? NO_ITEMS;
  const links = useMemo(() => joinActivity(source, live, now), [source, live, now]);
  return { links, error, now };
}
