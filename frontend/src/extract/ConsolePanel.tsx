// The console at the bottom of the Extract view: the last lines of the extraction or
// download log, resizable by dragging its top edge.
import { useLayoutEffect, useRef, type KeyboardEvent, type PointerEvent } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";
import { CONSOLE_MAX, CONSOLE_MIN, useConsole } from "../lib/console";
import { useFrameStatus } from "../lib/frame";

const CONSOLE_SHOWN_LINES = 200;

export function ConsolePanel() {
  const { consoleLines, isWorking } = useFrameStatus();
  const { open, setOpen, height, setHeight } = useConsole();
  const body = useRef<HTMLDivElement>(null);

  const resizeByKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const delta = event.key === "ArrowUp" ? 20 : event.key === "ArrowDown" ? -20 : 0;
    if (delta === 0) return;
    event.preventDefault();
    setHeight(height + delta);
  };

  useLayoutEffect(() => {
    if (open && body.current) body.current.scrollTop = body.current.scrollHeight;
  }, [open, consoleLines]);

  const startDrag = (event: PointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    const startY = event.clientY;
    const startHeight = height;
    const move = (e: globalThis.PointerEvent) => {
      setHeight(startHeight + (startY - e.clientY));
    };
    const end = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      document.body.classList.remove("resizing");
    };
    document.body.classList.add("resizing");
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
  };

  const shown =
    consoleLines.length > CONSOLE_SHOWN_LINES
      ? consoleLines.slice(-CONSOLE_SHOWN_LINES)
      : consoleLines;

  return (
    <section className={open ? "console open" : "console"} aria-label="Console">
      <button
        type="button"
        className="console-head"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {open ? (
          <ChevronDown size={14} aria-hidden="true" />
        ) : (
          <ChevronRight size={14} aria-hidden="true" />
        )}
        <span className="console-title">Console</span>
        {consoleLines.length > 0 && (
          <span className="console-count" data-testid="console-count">
            {consoleLines.length}
          </span>
        )}
        {isWorking && (
          <span className="console-running">
            <span className="running-square" aria-hidden="true" />
            Running
          </span>
        )}
      </button>
      {open && (
        <>
          <div
            className="console-handle"
            role="separator"
            aria-orientation="horizontal"
            aria-label="Resize console"
            aria-valuemin={CONSOLE_MIN}
            aria-valuemax={CONSOLE_MAX}
            aria-valuenow={height}
            tabIndex={0}
            onKeyDown={resizeByKey}
            onPointerDown={startDrag}
          />
          <div
            ref={body}
            className="console-body"
            style={{ height }}
            data-testid="console-body"
            tabIndex={0}
          >
            {shown.length === 0 ? (
              <div className="console-empty">No output yet...</div>
            ) : (
              shown.map((line, index) => (
                <div key={consoleLines.length - shown.length + index} className="console-line">
                  {line}
                </div>
              ))
            )}
          </div>
        </>
      )}
    </section>
  );
}
