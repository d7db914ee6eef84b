/**
 * The built-in stamp catalogue. Each drawing is a sticker: a white copy of the
 * shape with a drop shadow under the coloured shape. The drawings are also
 * written into every project file for reference.
 */

export interface StampDefinition {
	id: string;
	name: string;
	category: string;
	svg: string;
}

const SVG_OPEN = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">';

function shadow(id: string): string {
	return (
		`<defs><filter id="${id}" x="-30%" y="-30%" width="160%" height="160%">` +
		'<feDropShadow dx="2" dy="2" stdDeviation="2" flood-color="#000000" flood-opacity="0.2"/>' +
		'</filter></defs>'
	);
}

const STAR = 'M50 22 L55 38 L72 38 L59 48 L64 64 L50 54 L36 64 L41 48 L28 38 L45 38 Z';
const X_MARK = 'M30 30 L70 70 M70 30 L30 70';
const MOUTH = 'M40 58 Q50 68 60 58';
const HEART =
	'M50 75 C50 75 28 58 28 42 C28 32 36 25 45 28 C47 29 49 31 50 33 C51 31 53 29 55 28 C64 25 72 32 72 42 C72 58 50 75 50 75 Z';
const CHECK = 'M25 52 L40 67 L75 32';
const THUMB =
	'M40 30 C43 22 50 22 53 30 L53 42 L65 42 C68 42 71 45 71 48 L71 62 C71 65 68 68 65 68 L35 68 C32 68 29 65 29 62 L29 55 C29 52 30 49 32 47 L40 38 Z';

export const stampCatalogue: readonly StampDefinition[] = Object.freeze([
	{
		id: 'star',
		name: 'Star',
		category: 'stars',
		svg:
			SVG_OPEN +
			shadow('sticker-shadow') +
			`<path d="${STAR}" fill="white" stroke="white" stroke-width="6" stroke-linejoin="round" filter="url(#sticker-shadow)"/>` +
			`<path d="${STAR}" fill="#FFD700" stroke="#FFA500" stroke-width="1.5"/>` +
			'</svg>'
	},
	{
		id: 'x-mark',
		name: 'X Mark',
		category: 'x-marks',
		svg:
			SVG_OPEN +
			shadow('xmark-shadow') +
			`<path d="${X_MARK}" fill="none" stroke="white" stroke-width="10" stroke-linecap="round" filter="url(#xmark-shadow)"/>` +
			`<path d="${X_MARK}" fill="none" stroke="#E53E3E" stroke-width="6" stroke-linecap="round"/>` +
			'</svg>'
	},
	{
		id: 'smiley',
		name: 'Happy Face',
		category: 'smileys',
		svg:
			SVG_OPEN +
			shadow('smiley-shadow') +
			'<circle cx="50" cy="50" r="33" fill="white" stroke="white" stroke-width="6" filter="url(#smiley-shadow)"/>' +
			'<circle cx="50" cy="50" r="30" fill="#FFD700" stroke="#FFA500" stroke-width="2"/>' +
			'<circle cx="42" cy="43" r="3" fill="#2D3748"/>' +
			'<circle cx="58" cy="43" r="3" fill="#2D3748"/>' +
			`<path d="${MOUTH}" fill="none" stroke="#2D3748" stroke-width="2" stroke-linecap="round"/>` +
			'</svg>'
	},
	{
		id: 'heart',
		name: 'Heart',
		category: 'hearts',
		svg:
			SVG_OPEN +
			shadow('heart-shadow') +
			`<path d="${HEART}" fill="white" stroke="white" stroke-width="6" stroke-linejoin="round" filter="url(#heart-shadow)"/>` +
			`<path d="${HEART}" fill="#E53E3E" stroke="#C53030" stroke-width="1.5"/>` +
			'</svg>'
	},
	{
		id: 'checkmark',
		name: 'Checkmark',
		category: 'checkmarks',
		svg:
			SVG_OPEN +
			shadow('check-shadow') +
			`<path d="${CHECK}" fill="none" stroke="white" stroke-width="10" stroke-linecap="round" stroke-linejoin="round" filter="url(#check-shadow)"/>` +
			`<path d="${CHECK}" fill="none" stroke="#38A169" stroke-width="6" stroke-linecap="round" stroke-linejoin="round"/>` +
			'</svg>'
	},
	{
		id: 'thumbs-up',
		name: 'Thumbs Up',
		category: 'thumbs',
		svg:
			SVG_OPEN +
			shadow('thumbs-shadow') +
			'<g filter="url(#thumbs-shadow)">' +
			`<path d="${THUMB}" fill="white" stroke="white" stroke-width="6" stroke-linejoin="round"/>` +
			'<ellipse cx="46" cy="32" rx="6" ry="9" fill="white" stroke="white" stroke-width="6"/>' +
			'</g>' +
			`<path d="${THUMB}" fill="#38A169" stroke="#2F855A" stroke-width="1.5"/>` +
			'<ellipse cx="46" cy="32" rx="6" ry="9" fill="#48BB78" stroke="#2F855A" stroke-width="1"/>' +
			'</svg>'
	}
] as StampDefinition[]);

export function getStampById(id: string | null | undefined): StampDefinition | undefined {
	if (!id) return undefined;
	return stampCatalogue.find((s) => s.id === id);
}

/** The catalogue drawing as an image address (our own constant markup, never user input). */
export function stampImageUrl(def: StampDefinition): string {
	return 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(def.svg);
}
