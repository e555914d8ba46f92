// The page scripts follow the page's lint rules; `npm run lint` in frontend/ runs them here.
export { pageScripts as default } from "../../frontend/eslint.config.js";
