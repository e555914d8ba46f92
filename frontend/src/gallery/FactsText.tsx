// A picture's measured facts as one line, with the real format marked when the address's
// extension claims another; "pending" while they are not known.
import type { ImageFacts } from "../lib/commands";
import { extension } from "../lib/imageName";
import { factsLine, formatMismatch } from "./factsWording";

export function FactsText({
  url,
  facts,
  className,
}: {
  url: string;
  facts: ImageFacts | undefined;
  className: string;
}) {
  if (!facts) {
    return (
      <span className={`${className} pending`} data-testid="facts">
        pending
      </span>
    );
  }
  const line = factsLine(facts);
  const mismatch = formatMismatch(url, facts.format);
  return (
    <span className={className} data-testid="facts">
      {line === "" ? (facts.error ?? "") : line}
      {mismatch && (
        <span
          className="format-mismatch"
          title="The real format differs from the address's extension"
          data-testid="format-mismatch"
        >
          not .{extension(url)}
        </span>
      )}
    </span>
  );
}
