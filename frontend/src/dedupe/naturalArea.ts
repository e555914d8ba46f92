// Measures an image's natural pixel area by loading it in the page.

/** The part of an image element the measurement uses. */
export interface AreaImage {
  onload: ((event: Event) => void) | null;
  onerror: ((event: Event | string) => void) | null;
  src: string;
  readonly naturalWidth: number;
  readonly naturalHeight: number;
}

/** One stuck image must not hold up a whole duplicate removal. */
export const AREA_TIME_LIMIT_MS = 15_000;

const createPageImage = (): AreaImage => new Image();

/**
 * Resolves to natural width × height, or 0 when the image fails to load or has not loaded
 * within `timeLimitMs`. Never rejects.
 */
export function loadNaturalArea(
  url: string,
  timeLimitMs: number = AREA_TIME_LIMIT_MS,
  createImage: () => AreaImage = createPageImage,
): Promise<number> {
  return new Promise((resolve) => {
    const image = createImage();
    const finish = (area: number) => {
      clearTimeout(timer);
      image.onload = null;
      image.onerror = null;
      resolve(area);
    };
    const timer = setTimeout(() => {
      finish(0);
      // Dropping the source stops the web view from fetching further for a load nobody awaits.
      image.src = "";
    }, timeLimitMs);
    image.onload = () => finish(image.naturalWidth * image.naturalHeight);
    image.onerror = () => finish(0);
    image.src = url;
  });
}
