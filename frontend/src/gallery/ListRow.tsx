// One row of the list layout.
import { memo, useState } from "react";
import { Check, ZoomIn } from "lucide-react";
import { measuredSize, useImageFacts } from "../lib/measuredFacts";
import { badge, fileName } from "../lib/imageName";
import { LibraryBadge } from "../lib/library";
import { sizesText, useOriginal } from "../lib/originals";
import { Tooltip } from "../lib/ui";
import { FactsText } from "./FactsText";

export interface ListRowProps {
  url: string;
  top: number;
  fullPosition: number;
  selected: boolean;
  onToggle(url: string): void;
  onOpen(position: number): void;
}

export const ListRow = memo(function ListRow({
  url,
  top,
  fullPosition,
  selected,
  onToggle,
  onOpen,
}: ListRowProps) {
  const facts = useImageFacts(url);
  const original = useOriginal(url);
  const [failed, setFailed] = useState(false);
  const name = fileName(url);
  return (
    <div
      className={selected ? "list-row selected" : "list-row"}
      style={{ transform: `translateY(${top}px)` }}
      data-testid="row"
      onClick={() => onToggle(url)}
    >
      <button
        type="button"
        className="row-check"
        role="checkbox"
        aria-checked={selected}
        aria-label={`Select ${name}`}
        onClick={(event) => {
          event.stopPropagation();
          onToggle(url);
        }}
      >
        {selected && <Check size={12} strokeWidth={3.5} aria-hidden="true" />}
      </button>
      <span className="row-thumb">
        {!failed && (
          <img
            src={url}
            alt=""
            loading="lazy"
            decoding="async"
            draggable={false}
            onError={() => setFailed(true)}
          />
        )}
      </span>
      <span className="row-names">
        <span className="row-name">{name}</span>
        <span className="row-url">{url}</span>
      </span>
      <LibraryBadge url={url} className="row-library" />
      {original && (
        <span className="row-original" data-testid="original-sizes" title={original.url}>
          {sizesText(measuredSize(facts), original)}
        </span>
      )}
      <FactsText url={url} facts={facts} className="row-facts" />
      <span className="row-badge">{badge(url).text}</span>
      <Tooltip text="View full size" className="row-view-tip">
        <button
          type="button"
          className="icon-button row-view"
          aria-label="View full size"
          onClick={(event) => {
            event.stopPropagation();
            onOpen(fullPosition);
          }}
        >
          <ZoomIn size={16} aria-hidden="true" />
        </button>
      </Tooltip>
    </div>
  );
});
