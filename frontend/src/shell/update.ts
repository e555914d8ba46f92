// The one update check per start, begun with the boot screen, and the install run of the
// update prompt.
import { useCallback, useEffect, useState } from "react";
import { listen, shell } from "../lib/bridge";
import type { PackageHandOver, UpdateInfo } from "../lib/commands";

export function useUpdateCheck(): UpdateInfo | null {
  const [pending, setPending] = useState<UpdateInfo | null>(null);
  useEffect(() => {
    let live = true;
    shell("update_check").then(
      (found) => {
        if (live && found) setPending(found);
      },
      () => {
        // A failed check is not the user's concern; the next start tries again.
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return pending;
}

export type InstallPhase =
  | { phase: "offer" }
  | { phase: "downloading"; received: number; total: number }
  | { phase: "done" }
  | ({ phase: "handed" } & PackageHandOver)
  | { phase: "failed"; message: string };

/** Percentage shown while downloading, or null when the total length is unknown. */
export function installPercent(received: number, total: number): number | null {
  if (total <= 0) return null;
  return Math.min(100, Math.round((received / total) * 100));
}

export function useInstall(): [InstallPhase, () => void] {
  const [state, setState] = useState<InstallPhase>({ phase: "offer" });

  const install = useCallback(() => {
    setState({ phase: "downloading", received: 0, total: 0 });
    const unsubscribe = [
      listen("shell:update-started", ({ total }) =>
        setState((s) => (s.phase === "downloading" ? { ...s, total: total ?? 0 } : s)),
      ),
      listen("shell:update-chunk", ({ length }) =>
        setState((s) => (s.phase === "downloading" ? { ...s, received: s.received + length } : s)),
      ),
      listen("shell:update-finished", () => setState({ phase: "done" })),
    ];
    const stop = () => unsubscribe.forEach((u) => u());
    shell("update_install")
      .then((handed) => {
        stop();
        // The package manager installs this update; restarting now would only restart the old one.
        if (handed) {
          setState({ phase: "handed", ...handed });
          return;
        }
        setState({ phase: "done" });
        return shell("restart");
      })
      .catch((error: unknown) => {
        stop();
        setState({ phase: "failed", message: String(error) });
      });
  }, []);

  return [state, install];
}
