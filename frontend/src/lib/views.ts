// What a view receives when it shows another view inside itself. Views never import each
// other; the composition root (App.tsx) hands one to the other through these props.
import type { ComponentType, ReactNode } from "react";
import type { ViewMode } from "./appState";

/** The gallery that draws the results view's shown list. */
export interface GalleryProps {
  shown: readonly string[];
  full: readonly string[];
  selected: ReadonlySet<string>;
  toggle(url: string): void;
  openLightbox(position: number): void;
  viewMode: ViewMode;
}

export type GalleryComponent = ComponentType<GalleryProps>;

/** The Extract view's middle: the results area. */
export interface ExtractViewProps {
  results: ReactNode;
}
