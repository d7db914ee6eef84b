/**
 * The annotation kinds. The stores' collections, the project file and the
 * page merge loop over `KINDS`; a new kind is one module and one line here.
 * The order is the order of loading, saving and of the project file's members.
 */
import { arrowKind } from './arrow';
import type { AnnotationKind, KindMember } from './kind';
import { stampKind } from './stamp';
import { stickyNoteKind } from './stickyNote';
import { strokeKind } from './stroke';
import { textBoxKind } from './textBox';

export const KINDS: readonly AnnotationKind[] = Object.freeze([
	strokeKind,
	textBoxKind,
	stickyNoteKind,
	stampKind,
	arrowKind
] as AnnotationKind[]);

/** The kinds bottom to top as the merged page picture stacks them. */
export const KINDS_BY_MERGE_LAYER: readonly AnnotationKind[] = Object.freeze(
	[...KINDS].sort((a, b) => a.mergeLayer - b.mergeLayer)
);

export const KIND_MEMBERS: readonly KindMember[] = KINDS.map((k) => k.member);

/** One value per kind, by member name. */
export type PerKind<V> = Record<KindMember, V>;

export function perKind<V>(make: (kind: AnnotationKind) => V): PerKind<V> {
	return Object.fromEntries(KINDS.map((k) => [k.member, make(k)])) as PerKind<V>;
}

export * from './kind';
export * from './stroke';
export * from './textBox';
export * from './stickyNote';
export * from './stamp';
export * from './arrow';
