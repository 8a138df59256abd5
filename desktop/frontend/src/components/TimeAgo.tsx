import { formatAgo } from "../format";

// A moment shown as its age, with the exact time for machines and as the hover title.
export function TimeAgo({ at, now, className }: { at: number; now: number; className?: string }) {
  const date = new Date(at);
  return (
    <time className={className} dateTime={date.toISOString()} title={date.toLocaleString()}>
      {formatAgo(now - at)}
    </time>
  );
}
