// The Extract tab: toolbar on top, results in the middle, console at the bottom.
import type { ExtractViewProps } from "../lib/views";
import { ConsolePanel } from "./ConsolePanel";
import { Toolbar } from "./Toolbar";
import "./extract.css";

export function ExtractView({ results }: ExtractViewProps) {
  return (
    <div className="extract-view">
      <Toolbar />
      <div className="extract-results">{results}</div>
      <ConsolePanel />
    </div>
  );
}
