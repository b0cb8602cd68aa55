// Test helper: renders a tree of stateless components into plain host nodes by calling the
// function components (no DOM needed), so tests can read attributes and fire the callbacks.
import { Fragment, isValidElement, type ReactNode } from 'react';

export interface HostNode {
  type: string;
  props: Record<string, unknown>;
  children: (HostNode | string)[];
}

export function renderTree(node: ReactNode): (HostNode | string)[] {
  if (node === null || node === undefined || typeof node === 'boolean') return [];
  if (typeof node === 'string' || typeof node === 'number' || typeof node === 'bigint') return [String(node)];
  if (Array.isArray(node)) return node.flatMap((n) => renderTree(n as ReactNode));
  if (!isValidElement(node)) throw new Error(`cannot render ${String(node)}`);
  const props = node.props as Record<string, unknown> & { children?: ReactNode };
  if (node.type === Fragment) return renderTree(props.children);
  if (typeof node.type === 'function') return renderTree((node.type as (p: unknown) => ReactNode)(props));
  if (typeof node.type !== 'string') throw new Error('unsupported element type');
  const { children, ...rest } = props;
  return [{ type: node.type, props: rest, children: renderTree(children) }];
}

export function root(node: ReactNode): HostNode {
  const out = renderTree(node);
  if (out.length !== 1 || typeof out[0] === 'string') throw new Error('expected one root element');
  return out[0];
}

export function findAll(node: HostNode, pred: (n: HostNode) => boolean): HostNode[] {
  const found: HostNode[] = [];
  const walk = (n: HostNode) => {
    if (pred(n)) found.push(n);
    for (const c of n.children) if (typeof c !== 'string') walk(c);
  };
  walk(node);
  return found;
}

export function hasClass(n: HostNode, cls: string): boolean {
  return typeof n.props.className === 'string' && n.props.className.split(/\s+/).includes(cls);
}

export const byClass = (node: HostNode, cls: string) => findAll(node, (n) => hasClass(n, cls));

export function text(n: HostNode | string): string {
  return typeof n === 'string' ? n : n.children.map(text).join('');
}

/** Calls the node's handler like a click would. */
export function click(n: HostNode): void {
  const h = n.props.onClick;
  if (typeof h !== 'function') throw new Error(`<${n.type}> has no click handler`);
  (h as (e: unknown) => void)({});
}
