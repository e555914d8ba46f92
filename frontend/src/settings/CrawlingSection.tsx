// The "Crawling" section of the Settings view: which links a crawl follows, and the saved
// browser profile for sites that need a sign-in. The sign-in browser opens on the URL
// field's address, and its button waits until that browser is closed. Both choices are
// remembered across restarts.
import { useState } from "react";
import { useAppState } from "../lib/appState";
import { invoke } from "../lib/bridge";
import { SCOPES, decodeScope, savedProfileSetting, scopeSetting } from "../lib/crawlSettings";
import { useStoredSetting } from "../lib/storedSetting";
import { Row, ToggleSwitch } from "./layout";

type ProfileAction = "idle" | "signing-in" | "clearing";

export function CrawlingSection() {
  const scope = useStoredSetting(scopeSetting);
  const savedProfile = useStoredSetting(savedProfileSetting);
  return (
    <>
      <Row
        label="Follow links to"
        description="Which pages a crawl visits from the start page"
        htmlFor="settings-scope"
      >
        <select
          id="settings-scope"
          className="settings-select"
          value={scope}
          onChange={(event) => scopeSetting.set(decodeScope(event.target.value) ?? "host")}
        >
          {SCOPES.map((s) => (
            <option key={s.id} value={s.id}>
              {s.label}
            </option>
          ))}
        </select>
      </Row>
      <Row
        label="Use a saved browser profile"
        description="Keep sign-ins to sites from one crawl to the next; a signed-in crawl never follows links that sign out, delete, remove or unsubscribe"
      >
        <ToggleSwitch
          on={savedProfile}
          label="Toggle saved browser profile"
          onToggle={() => savedProfileSetting.set(!savedProfile)}
        />
      </Row>
      <ProfileRow />
    </>
  );
}

function ProfileRow() {
  const { url } = useAppState();
  const [action, setAction] = useState<ProfileAction>("idle");
  const [note, setNote] = useState("");
  const address = url.trim();

  const run = async (next: ProfileAction, work: () => Promise<null>, done: string) => {
    setAction(next);
    setNote("");
    try {
      await work();
      setNote(done);
    } catch (error) {
      setNote(String(error));
    } finally {
      setAction("idle");
    }
  };

  const hint = address
    ? "Opens the browser on the address above; crawls wait until it is closed"
    : "Type the site's address in the URL field first";
  return (
    <Row label="Sign in to a site" description={note || hint}>
      <div className="settings-buttons">
        <button
          type="button"
          className="settings-button"
          disabled={action !== "idle" || address === ""}
          onClick={() =>
            void run(
              "signing-in",
              () => invoke("open_sign_in_browser", { url: address }),
              "The browser was closed; the sign-in is kept in the saved profile",
            )
          }
        >
          {action === "signing-in" ? "Browser open…" : "Open browser to sign in"}
        </button>
        <button
          type="button"
          className="settings-button"
          disabled={action !== "idle"}
          onClick={() =>
            void run(
              "clearing",
              () => invoke("clear_saved_profile"),
              "The saved profile was deleted",
            )
          }
        >
          Clear saved profile
        </button>
      </div>
    </Row>
  );
}
