import { createRoot } from "react-dom/client";
import { commandClient, withFirstSnapshotStarted } from "./commands";
import { Dashboard } from "./components/Dashboard";
import { installPageLogging, renderErrorHandlers, sinkFor } from "./logging";
import "./styles.css";

const send = sinkFor(commandClient);
installPageLogging(send);

const element = document.getElementById("root");
if (!element) throw new Error("zantrove desktop could not mount because #root is missing from index.html.");
const client = withFirstSnapshotStarted(commandClient);
createRoot(element, renderErrorHandlers(send)).render(<Dashboard client={client} />);
