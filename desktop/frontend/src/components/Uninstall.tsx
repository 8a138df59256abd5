// The only screen after a completed clean uninstall: what was removed and kept, and the way out.
import { useState } from "react";
import type { CommandClient } from "../commands";
import { errorText } from "../format";
import type { UninstallReport } from "../types";
import { ErrorLine } from "./common";

function PathList({ title, paths }: { title: string; paths: string[] }) {
  return (
    <section aria-labelledby={`report-${title}`}>
      <h2 id={`report-${title}`}>{title}</h2>
      {paths.length === 0 ? (
        <p className="mute">None.</p>
      ) : (
        <ul className="report-paths">
          {paths.map((path, n) => (
            <li key={n}>
              <code>{path}</code>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function UninstallReportPage({ report, client }: { report: UninstallReport; client: CommandClient }) {
  const [quitError, setQuitError] = useState("");
  const quit = async () => {
    try {
      await client.quitAfterUninstall();
    } catch (error) {
      setQuitError(`Could not quit: ${errorText(error)}`);
    }
  };
  return (
    <main className="page uninstall-report">
      <h1>Uninstall report</h1>
      <p>
        Local cleanup finished. Review any warnings and preserved files before quitting. Removal of the desktop
        application completes after exit.
      </p>
      {report.warnings.map((warning, n) => (
        <ErrorLine key={n} text={warning} />
      ))}
      <PathList title="Removed" paths={report.removed} />
      <PathList title="Preserved" paths={report.preserved} />
      <ErrorLine text={quitError} />
      <button type="button" className="action-button" onClick={() => void quit()}>
        Quit zantrove
      </button>
    </main>
  );
}
