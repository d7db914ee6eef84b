// The few jsdom entry points the unit-test harnesses use (the package ships no types).
declare module 'jsdom' {
	export class JSDOM {
		constructor(
			html?: string,
			options?: { runScripts?: 'dangerously' | 'outside-only'; url?: string }
		);
		readonly window: Window & typeof globalThis;
	}
}
