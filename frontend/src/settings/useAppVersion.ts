// The application's version text, asked of the shell each time a view that shows it mounts;
// empty until it is known or when the query fails.
import { useEffect, useState } from "react";
import { shell } from "../lib/bridge";

export function useAppVersion(): string {
  const [version, setVersion] = useState("");
  useEffect(() => {
    let live = true;
    shell("app_version").then(
      (text) => {
        if (live && typeof text === "string") setVersion(text);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}
