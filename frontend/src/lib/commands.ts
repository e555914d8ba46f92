// The typed wire contract between the page and the back end: every command with its argument
// object and result, every event with its payload, and the shell's own operations.

export interface HistoryEntry {
  url: string;
  image_count: number;
  last_extracted_at: number;
}

export interface ExtractProgress {
  page: number;
  total_pages: number;
  new_images: number;
  total_images: number;
  message: string;
}

export type DownloadItemStatus = "done" | "failed" | "skipped";

export interface DownloadProgress {
  current: number;
  total: number;
  filename: string;
  status: DownloadItemStatus;
}

export interface DownloadComplete {
  downloaded: number;
  failed: number;
  skipped: number;
}

export interface HashProgress {
  done: number;
  total: number;
}

export type ImageFormat = "jpeg" | "png" | "gif" | "webp" | "bmp" | "svg" | "avif" | "ico";

/** What probe_images found for one address; every field null when unknown. */
export interface ImageFacts {
  width: number | null;
  height: number | null;
  bytes: number | null;
  format: ImageFormat | null;
  error: string | null;
}

export interface ProbeProgress {
  done: number;
  total: number;
  results: (ImageFacts & { index: number })[];
}

/** A folder the picture library watches. */
export interface LibraryFolder {
  folder: string;
  pictures: number;
  /** Seconds since 1970 when a scan of it last finished; null before the first. */
  last_scan: number | null;
}

export type LibraryMarkKind = "address" | "deleted" | "picture";

/** What the user already has of a result: the library's file and how it compares. */
export interface LibraryMark {
  kind: LibraryMarkKind;
  file: string;
  /** The archive entry when the file is a ZIP archive. */
  entry: string | null;
  size: number;
  width: number | null;
  height: number | null;
  /** Whether the result is larger than the library's picture; null when unknown. */
  larger: boolean | null;
}

export interface LibraryProgress {
  folder: string;
  done: number;
  total: number;
}

export type IfHave = "download" | "skip" | "skipUnlessLarger";
/** A larger copy of a result, proven to be the same picture. */
export interface Original {
  url: string;
  width: number;
  height: number;
  bytes: number;
  format: ImageFormat;
  rule: string;
}

export interface OriginalsProgress {
  done: number;
  total: number;
  results: { index: number; original: Original | null }[];
  /** User rules that made an address that is not a web address, once per run. */
  notes: string[];
}

export interface OriginalCandidate {
  url: string;
  rule: string;
}

/** User rules ("find → replace" lines) and whether the built-in table is tried after them. */
export interface RuleArgs {
  rules?: readonly string[];
  builtIn?: boolean;
}

/** With "Use originals" on: per exported address, the resized one it was found behind ("" for none). */
export interface ThumbnailArgs {
  thumbnails?: readonly string[];
}

type NoArgs = Record<never, never>;

/** Optional arguments of the downloads and the CSV export; absent keys keep the default behaviour. */
export interface NameArgs {
  namePattern?: string;
}
export interface PauseArgs {
  pauseMs?: number;
  connections?: number;
  perHost?: number;
}
/** The picture library's part in a download: what to skip, and whether to remember saves. */
export interface LibraryArgs {
  ifHave?: IfHave;
  remember?: boolean;
}

export interface Commands {
  start_extraction: {
    args: {
      url: string;
      maxPages: number;
      maxImagesPerPage: number;
      headless: boolean;
      scope?: "host" | "site" | "folder";
      savedProfile?: boolean;
    };
    result: null;
  };
  open_sign_in_browser: { args: { url: string }; result: null };
  clear_saved_profile: { args: NoArgs; result: null };
  stop_extraction: { args: NoArgs; result: null };
  check_chrome_installed: { args: NoArgs; result: boolean };
  start_download: {
    args: {
      images: readonly string[];
      folder: string;
      ifExists?: "skip" | "keep_both";
    } & NameArgs &
      PauseArgs &
      LibraryArgs;
    result: null;
  };
  download_as_zip: {
    args: { images: readonly string[]; zipPath: string } & NameArgs & PauseArgs & LibraryArgs;
    result: null;
  };
  preview_file_names: { args: { images: readonly string[] } & NameArgs; result: string[] };
  pick_zip_save_path: { args: NoArgs; result: string | null };
  save_urls_csv: { args: { images: readonly string[] } & NameArgs & ThumbnailArgs; result: null };
  pick_download_folder: { args: NoArgs; result: string | null };
  copy_to_clipboard: { args: { text: string }; result: null };
  save_url_list: { args: { images: readonly string[] }; result: null };
  hash_images: {
    args: { urls: readonly string[]; library?: boolean };
    result: (string | null)[];
  };
  probe_images: { args: { urls: readonly string[] }; result: ImageFacts[] };
  stop_probe: { args: NoArgs; result: null };
  find_originals: { args: { urls: readonly string[] } & RuleArgs; result: (Original | null)[] };
  stop_originals: { args: NoArgs; result: null };
  original_candidates: {
    args: { urls: readonly string[] } & RuleArgs;
    result: OriginalCandidate[][];
  };
  save_urls_json: { args: { images: readonly string[] } & NameArgs & ThumbnailArgs; result: null };
  library_folders: { args: NoArgs; result: LibraryFolder[] };
  library_add_folder: { args: { folder: string }; result: null };
  library_remove_folder: { args: { folder: string }; result: null };
  library_scan: { args: NoArgs; result: null };
  library_stop_scan: { args: NoArgs; result: null };
  library_match: { args: { urls: readonly string[] }; result: (LibraryMark | null)[] };
  library_forget: { args: NoArgs; result: null };
  get_history: { args: NoArgs; result: HistoryEntry[] };
  record_extraction: { args: { url: string; imageCount: number }; result: HistoryEntry[] };
  clear_history: { args: NoArgs; result: null };
}

export type CommandName = keyof Commands;
export type Args<C extends CommandName> = Commands[C]["args"];
export type Result<C extends CommandName> = Commands[C]["result"];

export interface UpdateInfo {
  version: string;
  notes: string | null;
}

/** An installation the package manager owns: the verified Debian package, saved for it. */
export interface PackageHandOver {
  saved: string;
  opened: boolean;
  command: string;
  /** The saved file's SHA-256, 64 lowercase hex digits, for the user to check. */
  sha256: string;
}

export interface ShellOps {
  app_version: { args: NoArgs; result: string };
  update_check: { args: NoArgs; result: UpdateInfo | null };
  update_install: { args: NoArgs; result: PackageHandOver | null };
  restart: { args: NoArgs; result: null };
  open_url: { args: { url: string }; result: null };
}

export type ShellOpName = keyof ShellOps;

export interface Events {
  "extract-progress": ExtractProgress;
  "extract-complete": string[];
  "extract-error": string;
  "download-progress": DownloadProgress;
  "download-complete": DownloadComplete;
  "download-error": string;
  /** A console line of a download run: a retry's wait, or why an image was not saved. */
  "download-log": string;
  "hash-progress": HashProgress;
  "probe-progress": ProbeProgress;
  "library-progress": LibraryProgress;
  /** The picture library had to be replaced: the text says where the old one went. */
  "library-notice": string;
  "originals-progress": OriginalsProgress;
  "shell:update-started": { total: number | null };
  "shell:update-chunk": { length: number };
  "shell:update-finished": Record<string, never>;
}

export type EventName = keyof Events;
