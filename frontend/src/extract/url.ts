/** The address an extraction runs on: trimmed, with "https://" put in front unless it starts with "http". */
export function normalizeAddress(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  return trimmed.startsWith("http") ? trimmed : `https://${trimmed}`;
}
