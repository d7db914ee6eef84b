// Opens a file another route handed over at run time: neither prerendered nor
// rendered on a server.
export const prerender = false;
export const ssr = false;
