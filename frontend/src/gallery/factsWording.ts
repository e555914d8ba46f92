// How the gallery words a picture's measured facts: "1920 × 1080 · 245 KB · WEBP", and
// whether the real format differs from the one the address's extension claims.
import type { ImageFacts, ImageFormat } from "../lib/commands";
import { formatOfExtension } from "../lib/imageFormats";
import { extension } from "../lib/imageName";

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** True when the address ends in a picture extension that names another format. */
export function formatMismatch(url: string, format: ImageFormat | null): boolean {
  const claimed = formatOfExtension(extension(url));
  return format !== null && claimed !== undefined && claimed !== format;
}

/** The known facts joined with " · "; empty when nothing is known. */
export function factsLine(facts: ImageFacts | undefined): string {
  if (!facts) return "";
  const parts: string[] = [];
  if (facts.width !== null && facts.height !== null) parts.push(`${facts.width} × ${facts.height}`);
  if (facts.bytes !== null) parts.push(formatBytes(facts.bytes));
  if (facts.format !== null) parts.push(facts.format.toUpperCase());
  return parts.join(" · ");
}
