// The Extract tab: toolbar on top, results in the middle, console at the bottom.
import { ResultsView } from "../results/ResultsView";
import { ConsolePanel } from "./ConsolePanel";
import { Toolbar } from "./Toolbar";
import "./extract.css";

export function ExtractView() {
  return (
    <div className="extract-view">
      <Toolbar />
      <div className="extract-results">
        <ResultsView />
      </div>
      <ConsolePanel />
    </div>
  );
}
