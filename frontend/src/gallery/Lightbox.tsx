// Full-window viewer over the whole result, in list order whatever the filters.
import { useEffect, useRef } from "react";
import { ChevronLeft, ChevronRight, X } from "lucide-react";
import { useAppState } from "../lib/appState";
import { useExtraction } from "../lib/extraction";
import { useImageFacts } from "../lib/measuredFacts";
import { LibraryBadge } from "../lib/library";
import { FactsText } from "./FactsText";
import "./gallery.css";

export function Lightbox() {
  const { lightboxIndex, openLightbox, closeLightbox } = useAppState();
  const { images } = useExtraction();
  const close = useRef<HTMLButtonElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const showing = lightboxIndex !== null && images.length > 0;
  const index = showing ? Math.min(lightboxIndex, images.length - 1) : 0;
  const hasPrevious = index > 0;
  const hasNext = index < images.length - 1;

  useEffect(() => {
    if (!showing) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Tab") {
        if (dialog.current) keepFocusWithin(dialog.current, event);
        return;
      }
      if (event.key === "Escape") closeLightbox();
      else if (event.key === "ArrowLeft" && hasPrevious) openLightbox(index - 1);
      else if (event.key === "ArrowRight" && hasNext) openLightbox(index + 1);
      else return;
      event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [showing, index, hasPrevious, hasNext, openLightbox, closeLightbox]);

  // Focus moves in on opening and goes back to where it was (the card's button) on closing.
  useEffect(() => {
    if (!showing) return;
    const opener = document.activeElement;
    close.current?.focus({ preventScroll: true });
    return () => {
      if (opener instanceof HTMLElement && opener.isConnected)
        opener.focus({ preventScroll: true });
    };
  }, [showing]);

  const url = showing ? (images[index] ?? "") : "";
  const facts = useImageFacts(url);
  if (!showing) return null;
  return (
    <div
      ref={dialog}
      className="lightbox"
      role="dialog"
      aria-modal="true"
      aria-label="Image viewer"
      data-testid="lightbox"
      onClick={(event) => {
        if (event.target === event.currentTarget) closeLightbox();
      }}
    >
      {/* The counter and the address lie on the backdrop: a click on them closes it too. */}
      <span className="lightbox-counter" data-testid="lightbox-counter" onClick={closeLightbox}>
        {index + 1} / {images.length}
      </span>
      <button
        ref={close}
        type="button"
        className="lightbox-button lightbox-close"
        aria-label="Close viewer"
        onClick={closeLightbox}
      >
        <X size={20} aria-hidden="true" />
      </button>
      {hasPrevious && (
        <button
          type="button"
          className="lightbox-button lightbox-prev"
          aria-label="Previous image"
          onClick={() => openLightbox(index - 1)}
        >
          <ChevronLeft size={24} aria-hidden="true" />
        </button>
      )}
      {hasNext && (
        <button
          type="button"
          className="lightbox-button lightbox-next"
          aria-label="Next image"
          onClick={() => openLightbox(index + 1)}
        >
          <ChevronRight size={24} aria-hidden="true" />
        </button>
      )}
      <img key={url} className="lightbox-image" src={url} alt="" data-testid="lightbox-image" />
      <div className="lightbox-url mono" data-testid="lightbox-url" onClick={closeLightbox}>
        {url}
      </div>
      {facts && <FactsText url={url} facts={facts} className="lightbox-facts mono" />}
      <LibraryBadge url={url} className="lightbox-library" />
    </div>
  );
}

/** Tab and Shift+Tab cycle through the viewer's buttons while it is open. */
function keepFocusWithin(container: HTMLElement, event: KeyboardEvent) {
  const focusable = Array.from(
    container.querySelectorAll<HTMLElement>(
      "button:not(:disabled), [tabindex]:not([tabindex='-1'])",
    ),
  );
  const first = focusable[0];
  const last = focusable[focusable.length - 1];
  if (!first || !last) return;
  const active = document.activeElement;
  const inside = active instanceof Node && container.contains(active);
  if (event.shiftKey && (!inside || active === first)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (!inside || active === last)) {
    event.preventDefault();
    first.focus();
  }
}
