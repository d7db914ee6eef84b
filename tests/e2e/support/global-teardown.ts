export default async function globalTeardown() {
	const services = (globalThis as Record<string, unknown>).__vantirServices as
		| { stop: () => Promise<void> }
		| undefined;
	await services?.stop();
}
