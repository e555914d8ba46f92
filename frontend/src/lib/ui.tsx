// Small presentational pieces shared by every view: the logo and the hover tooltip.
import type { ReactNode } from "react";
import logoUrl from "../assets/logo.png";

export function Logo({ size, className }: { size: number; className?: string }) {
  return (
    <img
      src={logoUrl}
      width={size}
      height={size}
      alt=""
      draggable={false}
      className={className ? `logo ${className}` : "logo"}
    />
  );
}

/**
 * Shows `text` in a small dark label centred under its child while the pointer is over it.
 * It never takes clicks; give the control its own accessible name as well.
 */
export function Tooltip({
  text,
  children,
  className,
}: {
  text: string;
  children: ReactNode;
  className?: string;
}) {
  return (
    <span className={className ? `tip-host ${className}` : "tip-host"}>
      {children}
      <span role="tooltip" className="tip">
        {text}
      </span>
    </span>
  );
}
