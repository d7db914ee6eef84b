/**
 * A class attribute from parts, in order, space-joined, leaving out the empty
 * ones. For components that take their position from the page: `position`
 * "static" adds no class (the element stays in the flow).
 */
export function classList(...parts: (string | false | null | undefined)[]): string {
	return parts.filter(Boolean).join(' ');
}

export const positionClass = (position: string): string => (position === 'static' ? '' : position);
