import { createHash } from "node:crypto";
import { defineConfig, loadEnv, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

/**
 * The page's content security policy, as a meta element ahead of everything else in the built
 * page: scripts and styles only from the page's own files (the inline theme script by its
 * hash), pictures from anywhere since the gallery shows the crawled sites' own, no frames,
 * no plugins, and requests and form posts only to the feedback endpoint besides the page.
 */
export function contentSecurityPolicy(html: string, feedbackEndpoint: string): string {
  const hashes = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map(
    (match) =>
      `'sha256-${createHash("sha256")
        .update(match[1] ?? "")
        .digest("base64")}'`,
  );
  let feedback = "";
  try {
    const url = new URL(feedbackEndpoint);
    if (url.protocol === "https:" || url.protocol === "http:") feedback = url.origin + url.pathname;
  } catch {
    // no endpoint configured: feedback cannot be sent
  }
  return [
    "default-src 'self'",
    `script-src 'self' ${hashes.join(" ")}`.trim(),
    "style-src 'self'",
    "font-src 'self'",
    "img-src * data: blob:",
    `connect-src 'self' ${feedback}`.trim(),
    `form-action ${feedback || "'none'"}`,
    "frame-src 'none'",
    "child-src 'none'",
    "object-src 'none'",
    "base-uri 'none'",
  ].join("; ");
}

function securityPolicyPlugin(feedbackEndpoint: string): Plugin {
  return {
    name: "glimmerdock-content-security-policy",
    // The development server injects inline scripts of its own; the policy is for the built page.
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler: (html) => {
        const policy = contentSecurityPolicy(html, feedbackEndpoint)
          .replaceAll("&", "&amp;")
          .replaceAll('"', "&quot;");
        const meta = `<meta http-equiv="Content-Security-Policy" content="${policy}" />`;
        // Right after the character set, which must come first, and before every script.
        const charset = /<meta charset=[^>]*>/i;
        if (!charset.test(html))
          throw new Error("index.html needs <meta charset> ahead of its scripts");
        return html.replace(charset, (found) => `${found}\n    ${meta}`);
      },
    },
  };
}

// Relative asset paths: the page is served from the application's own scheme and, in tests,
// from a plain static server rooted at dist/.
export default defineConfig(({ mode }) => ({
  base: "./",
  plugins: [
    react(),
    securityPolicyPlugin(loadEnv(mode, process.cwd(), "VITE_").VITE_FEEDBACK_ENDPOINT ?? ""),
  ],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // A script with one character beyond Latin-1 is held by WebKit as two bytes per character;
    // escaped, the whole bundle stays one byte per character in memory.
    rolldownOptions: { output: { charset: "ascii" } },
  },
  test: { include: ["src/**/*.test.ts", "src/**/*.test.tsx"], environment: "node" },
}));
