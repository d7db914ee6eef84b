// Opened from a link at run time: never prerendered.
export const prerender = false;
