// How downloads and the CSV export name and save files: the remembered settings of the
// Settings view, and the optional command arguments they become. A setting left at its
// default adds no argument, so the commands get only the settings the user changed.
import { libraryArgs } from "./library";
import { storedSetting } from "./storedSetting";

export type IfExists = "skip" | "keep_both";

export const PAUSE_MAX_MS = 10000;
export const CONNECTIONS_MAX = 16;
export const PER_HOST_MAX = 6;
export const CONNECTIONS_DEFAULT = 1;
export const PER_HOST_DEFAULT = 2;

export const namePatternSetting = storedSetting("glimmerdock-name-pattern", "", (text) => text);

export const ifExistsSetting = storedSetting<IfExists>("glimmerdock-if-exists", "skip", (text) =>
  text === "skip" || text === "keep_both" ? text : null,
);

export const pauseMsSetting = storedSetting("glimmerdock-pause-ms", 0, (text) => {
  const value = Number(text);
  return /^\d+$/.test(text) && value <= PAUSE_MAX_MS ? value : null;
});

function countIn(max: number) {
  return (text: string) => {
    const value = Number(text);
    return /^\d+$/.test(text) && value >= 1 && value <= max ? value : null;
  };
}

/** Requests open at once; 1 fetches one picture after another. */
export const connectionsSetting = storedSetting(
  "glimmerdock-connections",
  CONNECTIONS_DEFAULT,
  countIn(CONNECTIONS_MAX),
);

/** Requests open at once to one site, when there are several connections. */
export const perHostSetting = storedSetting(
  "glimmerdock-per-host",
  PER_HOST_DEFAULT,
  countIn(PER_HOST_MAX),
);

export interface NameArgs {
  namePattern?: string;
}

export interface ConnectionArgs {
  connections?: number;
  perHost?: number;
}

export interface FolderArgs extends NameArgs, ConnectionArgs {
  ifExists?: IfExists;
  pauseMs?: number;
}

export type ZipArgs = Omit<FolderArgs, "ifExists">;

export function nameArgs(namePattern: string): NameArgs {
  return namePattern === "" ? {} : { namePattern };
}

export function connectionArgs(connections: number, perHost: number): ConnectionArgs {
  return {
    ...(connections === CONNECTIONS_DEFAULT ? {} : { connections }),
    ...(perHost === PER_HOST_DEFAULT ? {} : { perHost }),
  };
}

export function folderArgs(
  namePattern: string,
  ifExists: IfExists,
  pauseMs: number,
  connections: ConnectionArgs = {},
): FolderArgs {
  return {
    ...zipArgs(namePattern, pauseMs, connections),
    ...(ifExists === "skip" ? {} : { ifExists }),
  };
}

export function zipArgs(
  namePattern: string,
  pauseMs: number,
  connections: ConnectionArgs = {},
): ZipArgs {
  return { ...nameArgs(namePattern), ...(pauseMs === 0 ? {} : { pauseMs }), ...connections };
}

const currentConnections = () => connectionArgs(connectionsSetting.get(), perHostSetting.get());

/** The current settings as the arguments of each command, the picture library's included. */
export const savingArgs = {
  folder: () => ({
    ...folderArgs(
      namePatternSetting.get(),
      ifExistsSetting.get(),
      pauseMsSetting.get(),
      currentConnections(),
    ),
    ...libraryArgs(),
  }),
  zip: () => ({
    ...zipArgs(namePatternSetting.get(), pauseMsSetting.get(), currentConnections()),
    ...libraryArgs(),
  }),
  csv: () => nameArgs(namePatternSetting.get()),
};
