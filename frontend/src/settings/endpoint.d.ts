// The feedback form service's address, set when the page is built; empty or absent means
// feedback is not configured.
interface ImportMetaEnv {
  readonly VITE_FEEDBACK_ENDPOINT?: string;
}
