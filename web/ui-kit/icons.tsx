// The kit's icons: 14 × 14 on a 16 × 16 view box, unfilled, drawn in the current text colour.
import type { ReactNode } from 'react';

function Icon({ className, children, roundJoins }: { className?: string; children: ReactNode; roundJoins?: boolean }) {
  return (
    <svg
      className={className}
      width="14"
      height="14"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin={roundJoins ? 'round' : undefined}
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export function MinimizeIcon() {
  return (
    <Icon>
      <path d="M3.5 8h9" />
    </Icon>
  );
}

export function MaximizeIcon() {
  return (
    <Icon>
      <rect x="4" y="4" width="8" height="8" rx="1" />
    </Icon>
  );
}

export function RestoreIcon() {
  return (
    <Icon>
      <rect x="3.75" y="5.75" width="6.5" height="6.5" rx="1" />
      <path d="M6 3.75h5.25a1 1 0 0 1 1 1V10" />
    </Icon>
  );
}

export function CloseIcon() {
  return (
    <Icon>
      <path d="M4 4l8 8M12 4l-8 8" />
    </Icon>
  );
}

export function ExternalIcon() {
  return (
    <Icon className="ksk-ext" roundJoins>
      <path d="M6.5 3.5H3.5v9h9V9.5" />
      <path d="M9.5 3.5h3v3" />
      <path d="M12.5 3.5 8 8" />
    </Icon>
  );
}
