import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";

// The bridge's two globals. Page tests install fakes for them before the page loads, which
// only works while one module looks them up, at call time.
const BRIDGE_GLOBALS = /^(webkit|__glimmerdockEvent)$/;

// The crawler's page scripts (extractor/js): each file is one function expression that the
// sidecar calls inside a page's isolated world, so it sees the page's DOM and no module system.
// extractor/js/eslint.config.js applies this; ESLint lints no file outside its config's folder.
export const pageScripts = tseslint.config(js.configs.recommended, {
  files: ["*.js"],
  ignores: ["eslint.config.js"],
  languageOptions: { sourceType: "script", globals: globals.browser },
});

export default tseslint.config(
  { ignores: ["dist", "node_modules"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
    },
  },
  {
    // Every folder under src is a view or lib. A view reaches the others only through lib and
    // the composition root (App.tsx), which hands views to each other as props; so a view can
    // change, or move to another window, without touching its neighbours.
    files: ["src/*/**/*.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              regex: String.raw`^\.\./(?!lib/|assets/)`,
              message:
                "Import shared code from src/lib; views never import other views or the root.",
            },
          ],
        },
      ],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/lib/bridge.ts"],
    rules: {
      "no-restricted-syntax": [
        "error",
        {
          selector: `MemberExpression[property.value=${BRIDGE_GLOBALS}]`,
          message: "Only src/lib/bridge.ts talks to the back end; use invoke, shell or listen.",
        },
        {
          selector: `Identifier[name=${BRIDGE_GLOBALS}]`,
          message: "Only src/lib/bridge.ts talks to the back end; use invoke, shell or listen.",
        },
      ],
    },
  },
);
