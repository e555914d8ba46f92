// How downloads and the CSV export name and save files: the remembered settings of the
// Settings view, and the optional command arguments they become. A setting left at its
// default adds no argument, so the commands get only the settings the user changed.
import { storedSetting } from "./storedSetting";

export type IfExists = "skip" | "keep_both";

export const PAUSE_MAX_MS = 10000;

export const namePatternSetting = storedSetting("glimmerdock-name-pattern", "", (text) => text);

export const ifExistsSetting = storedSetting<IfExists>("glimmerdock-if-exists", "skip", (text) =>
  text === "skip" || text === "keep_both" ? text : null,
);

export const pauseMsSetting = storedSetting("glimmerdock-pause-ms", 0, (text) => {
  const value = Number(text);
  return /^\d+$/.test(text) && value <= PAUSE_MAX_MS ? value : null;
});

export interface NameArgs {
  namePattern?: string;
}

export interface FolderArgs extends NameArgs {
  ifExists?: IfExists;
  pauseMs?: number;
}

export type ZipArgs = Omit<FolderArgs, "ifExists">;

export function nameArgs(namePattern: string): NameArgs {
  return namePattern === "" ? {} : { namePattern };
}

export function folderArgs(namePattern: string, ifExists: IfExists, pauseMs: number): FolderArgs {
  return {
    ...zipArgs(namePattern, pauseMs),
    ...(ifExists === "skip" ? {} : { ifExists }),
  };
}

export function zipArgs(namePattern: string, pauseMs: number): ZipArgs {
  return { ...nameArgs(namePattern), ...(pauseMs === 0 ? {} : { pauseMs }) };
}

/** The current settings as the arguments of each command. */
export const savingArgs = {
  folder: () => folderArgs(namePatternSetting.get(), ifExistsSetting.get(), pauseMsSetting.get()),
  zip: () => zipArgs(namePatternSetting.get(), pauseMsSetting.get()),
  csv: () => nameArgs(namePatternSetting.get()),
};
