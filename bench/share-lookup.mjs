// Share lookups against the backend stand-in: bursts of 200 lookups at once
// through the Appwrite Web SDK (the call the shared-document page makes),
// beside bursts of 200 plain static-file requests to the same server from the
// same client. The static request is the floor: same process, same HTTP
// stack, same connections and concurrency, but no record read, no count
// raised, no token issued. Protected shares add the password check (PBKDF2
// with 100,000 iterations) and are measured apart. Bursts alternate, so
// changes in machine load hit every kind alike. Before the bursts, the same
// kinds one request at a time on one kept-alive connection, where an
// answer's wait for the client's acknowledgement (Nagle's algorithm) would
// show.
import { mkdtemp, rm, stat } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { pbkdf2Sync, randomBytes } from 'node:crypto';
import { Client, Databases, Functions, ID, Storage } from 'appwrite';
import { root, servicesBinary, startServices, webRoot } from '../tools/local-services.mjs';

const BURST = 200;
const ROUNDS = Number(process.env.BENCH_RUNS ?? 5);
const IN_TURN = 20 * ROUNDS;
const STATIC_PATH = '/robots.txt';

const ids = {
	project: 'bench-project',
	database: 'bench-db',
	bucket: 'bench-files',
	collection: 'shared-pdfs',
	fn: 'share-lookup'
};

async function makeShare(api, extra) {
	const token = randomBytes(10).toString('hex');
	const bytes = randomBytes(64 * 1024);
	const file = await api.storage.createFile(
		ids.bucket,
		ID.unique(),
		new File([bytes], 'bench.vpdf', { type: 'application/x-vpdf' })
	);
	await api.databases.createDocument(ids.database, ids.collection, ID.unique(), {
		filename: 'bench.pdf',
		file_id: file.$id,
		original_filename: 'bench.pdf',
		file_size: bytes.length,
		mime_type: 'application/x-vpdf',
		page_count: 1,
		share_token: token,
		uploaded_at: new Date().toISOString(),
		uploaded_by: token,
		is_public: true,
		description: 'Shared VPDF',
		tags: ['shared', 'vpdf'],
		view_only: false,
		allow_downloading: true,
		download_count: 0,
		...extra
	});
	return token;
}

let staleRetries = 0;
/**
 * Runs one request; a kept-alive connection that the server closed (its idle
 * time is 2 s) just as it was reused is retried, as browsers do. After a slow
 * burst many pooled connections can be stale at once.
 */
async function once(request) {
	for (let attempt = 1; ; attempt++) {
		try {
			return await request();
		} catch (e) {
			const cause = e?.cause ?? e;
			if (attempt >= 20 || !/other side closed|ECONNRESET/.test(String(cause?.message ?? cause))) {
				throw e;
			}
			staleRetries++;
		}
	}
}

/** Runs `count` requests at once; answers each one's latency and the burst's wall time. */
async function burst(count, request) {
	const started = performance.now();
	const latencies = await Promise.all(
		Array.from({ length: count }, async () => {
			const t = performance.now();
			await once(request);
			return performance.now() - t;
		})
	);
	return { latencies, wall: performance.now() - started };
}

const percentile = (values, p) => {
	const sorted = [...values].sort((a, b) => a - b);
	return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};

const dataDir = await mkdtemp(join(tmpdir(), 'vantir-bench-share-'));
// As `make run-web` starts them; the ids of this bench's own come from the
// environment, which wins over the settings files.
const services = await startServices({
	dataDir,
	port: 0,
	env: {
		PUBLIC_APPWRITE_PROJECT_ID: ids.project,
		PUBLIC_APPWRITE_DATABASE_ID: ids.database,
		PUBLIC_APPWRITE_STORAGE_BUCKET_ID: ids.bucket,
		PUBLIC_APPWRITE_SHARED_PDFS_COLLECTION_ID: ids.collection,
		PUBLIC_APPWRITE_SHARE_LOOKUP_FUNCTION_ID: ids.fn
	}
});
try {
	const client = new Client().setEndpoint(`${services.url}/v1`).setProject(ids.project);
	const api = {
		storage: new Storage(client),
		databases: new Databases(client),
		functions: new Functions(client)
	};
	const password = 'bench password';
	const salt = randomBytes(16).toString('hex');
	const openToken = await makeShare(api, {});
	const protectedToken = await makeShare(api, {
		password_salt: salt,
		password_hash: pbkdf2Sync(password, salt, 100_000, 32, 'sha256').toString('hex')
	});

	const lookup = (token, pw) => async () => {
		const body = JSON.stringify(pw ? { shareToken: token, password: pw } : { shareToken: token });
		const execution = await api.functions.createExecution(ids.fn, body, false);
		if (!JSON.parse(execution.responseBody).success) throw new Error('lookup refused');
	};
	const staticFile = async () => {
		const res = await fetch(services.url + STATIC_PATH);
		if (!res.ok) throw new Error(`static file: ${res.status}`);
		await res.arrayBuffer();
	};
	const kinds = [
		{ name: `static file ${STATIC_PATH}`, run: staticFile },
		{ name: 'share lookup', run: lookup(openToken) },
		{ name: 'share lookup, password', run: lookup(protectedToken, password) }
	];
	const staticSize = (await stat(join(webRoot, STATIC_PATH))).size;
	console.log(
		`${BURST} requests at once, ${ROUNDS} rounds alternating the kinds; one Node client with ` +
			`keep-alive; the services ${relative(root, servicesBinary)} as tools/local-services.mjs ` +
			`starts them; static file ${staticSize} bytes; ` +
			`load average ${loadavg()[0].toFixed(1)} on this machine`
	);
	// One request at a time, each on the connection the last one kept alive:
	// what a page that asks again and again waits for each answer. First,
	// while the client holds that one connection only.
	const inTurn = Object.fromEntries(kinds.map((k) => [k.name, []]));
	for (let i = 0; i < IN_TURN; i++) {
		for (const kind of kinds) {
			const t = performance.now();
			await once(kind.run);
			inTurn[kind.name].push(performance.now() - t);
		}
	}
	console.log(`${IN_TURN} requests of each kind one at a time, the kinds alternating:`);
	for (const kind of kinds) {
		const times = inTurn[kind.name];
		const mean = times.reduce((a, b) => a + b, 0) / times.length;
		console.log(
			kind.name.padEnd(28) +
				(1000 / mean).toFixed(0).padStart(12) +
				`${percentile(times, 50).toFixed(1)} ms`.padStart(12) +
				`${percentile(times, 99).toFixed(1)} ms`.padStart(12)
		);
	}
	// One unmeasured burst each: connections opened, pages cached.
	for (const kind of kinds) await burst(BURST, kind.run);
	const results = Object.fromEntries(kinds.map((k) => [k.name, { latencies: [], wall: 0 }]));
	for (let round = 0; round < ROUNDS; round++) {
		for (const kind of kinds) {
			const { latencies, wall } = await burst(BURST, kind.run);
			results[kind.name].latencies.push(...latencies);
			results[kind.name].wall += wall;
		}
	}
	console.log(
		'kind'.padEnd(28) + 'per second'.padStart(12) + 'p50'.padStart(12) + 'p99'.padStart(12)
	);
	for (const kind of kinds) {
		const r = results[kind.name];
		const perSecond = (BURST * ROUNDS) / (r.wall / 1000);
		console.log(
			kind.name.padEnd(28) +
				perSecond.toFixed(0).padStart(12) +
				`${percentile(r.latencies, 50).toFixed(1)} ms`.padStart(12) +
				`${percentile(r.latencies, 99).toFixed(1)} ms`.padStart(12)
		);
	}
	console.log(`requests retried on a connection closed while reused: ${staleRetries}`);
} finally {
	await services.stop();
	await rm(dataDir, { recursive: true, force: true });
}
