// One card of the grid: picture, badge, hover details, check box and caption.
import { memo, useState } from "react";
import { Check, ImageOff } from "lucide-react";
import { measuredSize, useImageFacts, type PixelSize } from "../lib/measuredFacts";
import { badge, fileName } from "../lib/imageName";
import { LibraryBadge } from "../lib/library";
import { sizesText, useOriginal } from "../lib/originals";
import { Tooltip } from "../lib/ui";
import { caption } from "./layout";
import { FactsText } from "./FactsText";
import { countCardRender } from "./renderCount";

export interface GridCardProps {
  url: string;
  /** Position in the shown list. */
  position: number;
  /** First position of the URL in the full list, where the lightbox opens. */
  fullPosition: number;
  size: number;
  selected: boolean;
  onToggle(url: string): void;
  onOpen(position: number): void;
}

export const GridCard = memo(function GridCard({
  url,
  position,
  fullPosition,
  size,
  selected,
  onToggle,
  onOpen,
}: GridCardProps) {
  countCardRender();
  const facts = useImageFacts(url);
  const original = useOriginal(url);
  const [natural, setNatural] = useState<PixelSize | null>(null);
  const [failed, setFailed] = useState(false);
  const name = fileName(url);
  const type = badge(url);
  // The measured size wherever it is known, so the caption and the facts line never
  // disagree; the loaded picture's own size stands in while measuring is off or pending.
  const pixels = measuredSize(facts) ?? natural;
  const dimensions = pixels ? `${pixels.width}×${pixels.height}` : "— × —";

  return (
    <div
      className={selected ? "card selected" : "card"}
      style={{ width: size }}
      data-testid="card"
      onClick={() => onToggle(url)}
    >
      <div className="card-picture" style={{ height: size }}>
        <div className="card-frame">
          {failed ? (
            <div className="unreadable">
              <ImageOff size={28} strokeWidth={1.5} aria-hidden="true" />
              <span>unreadable</span>
            </div>
          ) : (
            <>
              {!natural && <div className="placeholder" aria-hidden="true" />}
              <img
                src={url}
                alt={name}
                loading="lazy"
                decoding="async"
                draggable={false}
                className={natural ? "loaded" : undefined}
                onLoad={(event) =>
                  setNatural({
                    width: event.currentTarget.naturalWidth,
                    height: event.currentTarget.naturalHeight,
                  })
                }
                onError={() => setFailed(true)}
              />
            </>
          )}
        </div>
        <span className="badge" style={{ background: type.fill, color: type.ink }}>
          {type.text}
        </span>
        <LibraryBadge url={url} className="card-library" />
        <FactsText url={url} facts={facts} className="facts-chip" />
        {pixels && !original && <span className="size-chip">{dimensions}</span>}
        {original && (
          <span className="size-chip original" data-testid="original-sizes" title={original.url}>
            {sizesText(pixels, original)}
          </span>
        )}
        <button
          type="button"
          className="card-check"
          role="checkbox"
          aria-checked={selected}
          aria-label={`Select ${name}`}
          onClick={(event) => {
            event.stopPropagation();
            onToggle(url);
          }}
        >
          {selected && <Check size={16} strokeWidth={3} aria-hidden="true" />}
        </button>
        <Tooltip text="Open full view" className="card-open-tip">
          <button
            type="button"
            className="card-open"
            aria-label="Open full view"
            onClick={(event) => {
              event.stopPropagation();
              onOpen(fullPosition);
            }}
          >
            <span className="card-open-icon" aria-hidden="true" />
          </button>
        </Tooltip>
        {selected && (
          <span className="corners" aria-hidden="true">
            <i />
            <i />
            <i />
            <i />
          </span>
        )}
      </div>
      <div className="card-caption">
        <span className="card-number">{caption(position)}</span>
        <span className="card-divider" aria-hidden="true" />
        <span className="card-name" title={name}>
          {name}
        </span>
        <span className="card-size">{dimensions}</span>
      </div>
    </div>
  );
});
