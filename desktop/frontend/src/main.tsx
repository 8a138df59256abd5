import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { commandClient } from "./commands";
import { errorText } from "./format";
import type { DesktopSnapshot } from "./types";
import "./styles.css";

function App() {
  const [snapshot, setSnapshot] = useState<DesktopSnapshot | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    commandClient.snapshot(null).then(setSnapshot, (e: unknown) => setError(errorText(e)));
  }, []);
  return (
    <main className="page">
      {error !== null && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      {snapshot === null && error === null && <p className="status">Connecting…</p>}
      {snapshot !== null && <pre id="snapshot">{JSON.stringify(snapshot, null, 2)}</pre>}
    </main>
  );
}

const element = document.getElementById("root");
if (!element) throw new Error("zantrove desktop could not mount because #root is missing from index.html.");
createRoot(element).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
