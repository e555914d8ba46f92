// The "Library" section of the Settings view: whether downloads remember what they save,
// what a download does with pictures the user already has, and the watched folders with
// their scans. Every change goes to the back end's picture library at once.
import { useCallback, useEffect, useState } from "react";
import { invoke, listen } from "../lib/bridge";
import type { IfHave, LibraryFolder, LibraryProgress } from "../lib/commands";
import { ifHaveSetting, rememberSavesSetting } from "../lib/library";
import { useStoredSetting } from "../lib/storedSetting";
import { useToast } from "../lib/toasts";
import { Row, ToggleSwitch } from "./layout";
import { lastScanText } from "./library";

export function LibrarySection() {
  const remember = useStoredSetting(rememberSavesSetting);
  const ifHave = useStoredSetting(ifHaveSetting);
  const { addToast } = useToast();
  const [folders, setFolders] = useState<LibraryFolder[] | null>(null);
  const [scan, setScan] = useState<LibraryProgress | "starting" | null>(null);
  const [confirmForget, setConfirmForget] = useState(false);

  const fail = useCallback((error: unknown) => addToast(String(error), "error"), [addToast]);
  const reload = useCallback(
    () => invoke("library_folders").then(setFolders, (error: unknown) => fail(error)),
    [fail],
  );

  useEffect(() => {
    void reload();
    return listen("library-progress", (progress) =>
      setScan((now) => (now === null ? now : progress)),
    );
  }, [reload]);

  const addFolder = async () => {
    const folder = await invoke("pick_download_folder").catch(() => null);
    if (folder === null) return;
    await invoke("library_add_folder", { folder }).then(reload, fail);
  };

  const scanNow = async () => {
    setScan("starting");
    await invoke("library_scan").catch(fail);
    setScan(null);
    await reload();
  };

  const forget = async () => {
    if (!confirmForget) {
      setConfirmForget(true);
      return;
    }
    setConfirmForget(false);
    await invoke("library_forget").then(() => addToast("The library is empty", "success"), fail);
    await reload();
  };

  return (
    <>
      <Row
        label="Remember what I save"
        description="Every download records its pictures, so the next extraction can mark them"
      >
        <ToggleSwitch
          on={remember}
          label="Toggle remembering saves"
          onToggle={() => rememberSavesSetting.set(!remember)}
        />
      </Row>
      <Row
        label="When I already have a picture"
        description="What a download does with pictures the library knows"
        htmlFor="settings-if-have"
      >
        <select
          id="settings-if-have"
          className="settings-select"
          value={ifHave}
          onChange={(event) => ifHaveSetting.set(event.target.value as IfHave)}
        >
          <option value="download">Download it</option>
          <option value="skip">Skip it</option>
          <option value="skipUnlessLarger">Skip unless larger</option>
        </select>
      </Row>
      <div className="settings-library" data-testid="library-folders">
        {folders !== null && folders.length === 0 && (
          <p className="settings-library-empty">
            No watched folders. Add the folders where you keep pictures.
          </p>
        )}
        <ul aria-label="Watched folders">
          {folders?.map((entry) => (
            <li key={entry.folder} className="settings-library-folder">
              <span className="settings-library-path mono" title={entry.folder}>
                {entry.folder}
              </span>
              <span className="settings-library-facts">
                {entry.pictures} pictures · {lastScanText(entry.last_scan)}
              </span>
              <button
                type="button"
                className="settings-button"
                aria-label={`Remove ${entry.folder}`}
                disabled={scan !== null}
                onClick={() =>
                  void invoke("library_remove_folder", { folder: entry.folder }).then(reload, fail)
                }
              >
                Remove
              </button>
            </li>
          ))}
        </ul>
        {scan !== null && (
          <p className="settings-library-progress mono" role="status">
            {scan === "starting"
              ? "Scanning…"
              : `Scanning ${scan.folder}: ${scan.done} of ${scan.total}`}
          </p>
        )}
        <div className="settings-buttons">
          <button
            type="button"
            className="settings-button"
            disabled={scan !== null}
            onClick={() => void addFolder()}
          >
            Add folder
          </button>
          {scan === null ? (
            <button
              type="button"
              className="settings-button"
              disabled={!folders || folders.length === 0}
              onClick={() => void scanNow()}
            >
              Scan now
            </button>
          ) : (
            <button
              type="button"
              className="settings-button"
              onClick={() => void invoke("library_stop_scan").catch(fail)}
            >
              Stop scan
            </button>
          )}
          <button
            type="button"
            className="settings-button"
            disabled={scan !== null}
            onClick={() => void forget()}
            onBlur={() => setConfirmForget(false)}
          >
            {confirmForget ? "Really forget everything?" : "Forget everything"}
          </button>
        </div>
      </div>
    </>
  );
}
