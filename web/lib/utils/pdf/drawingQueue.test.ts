import { describe, expect, it } from 'vitest';
import { DrawingQueue, type WorkRank } from './drawingQueue';

type Step =
	| ['ask', string, WorkRank]
	| ['end', string]
	| ['drop', string]
	| ['hold', string, WorkRank];

/**
 * Runs `steps` on a fresh queue: `ask` queues work named by its id, `end`
 * finishes the named work's latest run, `drop` aborts the caller's signal.
 * Gives what happened: "id" when work starts, "-id" when it is stopped.
 */
async function play(steps: Step[]): Promise<{ log: string[]; settled: Record<string, string> }> {
	const queue = new DrawingQueue();
	const log: string[] = [];
	const settled: Record<string, string> = {};
	const finishers = new Map<string, () => void>();
	const callers = new Map<string, AbortController>();
	for (const step of steps) {
		if (step[0] === 'ask') {
			const [, id, rank] = step;
			const caller = new AbortController();
			callers.set(id, caller);
			queue
				.run(
					rank,
					(signal) =>
						new Promise<string>((resolve, reject) => {
							log.push(id);
							finishers.set(id, () => resolve(id));
							signal.addEventListener('abort', () => {
								log.push(`-${id}`);
								reject(new Error('cancelled'));
							});
						}),
					caller.signal
				)
				.then(
					() => (settled[id] = 'done'),
					() => (settled[id] = 'failed')
				);
		} else if (step[0] === 'hold') {
			const [, id] = step;
			finishers.set(id, queue.hold(step[2]));
			log.push(id);
		} else if (step[0] === 'end') {
			finishers.get(step[1])?.();
		} else {
			callers.get(step[1])?.abort();
		}
		// Let settled work hand over to what waits.
		for (let i = 0; i < 5; i++) await Promise.resolve();
	}
	return { log, settled };
}

const thumbs = (ids: string[]): Step[] => ids.map((id) => ['ask', id, 'thumbnail']);

describe('the queue of PDF.js work', () => {
	// [case, steps, what started and stopped, in order]
	it.each<[string, Step[], string[]]>([
		[
			'a page asked for starts at once; the pictures under way stop and start again after it',
			[...thumbs(['t1', 't2']), ['ask', 'p', 'page'], ['end', 'p']],
			['t1', 't2', '-t1', '-t2', 'p', 't1', 't2']
		],
		[
			"a jump's page is drawn before the pictures still waiting",
			[...thumbs(['t1', 't2', 't3', 't4', 't5', 't6']), ['ask', 'p', 'page']],
			['t1', 't2', 't3', 't4', '-t1', '-t2', '-t3', '-t4', 'p']
		],
		[
			'behind a page: the close-up, then the pages ahead, then the pictures',
			[
				['ask', 'p', 'page'],
				['ask', 't', 'thumbnail'],
				['ask', 'a', 'ahead'],
				['ask', 'd', 'detail'],
				['end', 'p'],
				['end', 'd'],
				['end', 'a']
			],
			['p', 'd', 'a', 't']
		],
		[
			'a page asked for while a page ahead is drawn starts at once; the page ahead carries on',
			[
				['ask', 'a', 'ahead'],
				['ask', 'p', 'page'],
				['end', 'a']
			],
			['a', 'p']
		],
		[
			'pages ahead one at a time; the pictures wait for them',
			[['ask', 'a1', 'ahead'], ['ask', 'a2', 'ahead'], ...thumbs(['t1', 't2', 't3', 't4', 't5'])],
			['a1']
		],
		[
			'with no page ahead waiting, pictures four at a time',
			[...thumbs(['t1', 't2', 't3', 't4', 't5']), ['end', 't2']],
			['t1', 't2', 't3', 't4', 't5']
		],
		[
			'a page held from its look-up to its picture holds the look-ups ahead and stops the pictures',
			[
				['ask', 't', 'thumbnail'],
				['hold', 'p', 'page'],
				['ask', 'a', 'ahead'],
				['end', 'p'],
				['end', 'a']
			],
			['t', '-t', 'p', 'a', 't']
		],
		[
			'a dropped request leaves the queue: what waited behind it starts',
			[
				['ask', 'p', 'page'],
				['ask', 'a', 'ahead'],
				['drop', 'p']
			],
			['p', '-p', 'a']
		]
	])('%s', async (_case, steps, log) => {
		expect((await play(steps)).log).toEqual(log);
	});

	it('settles each request once: stopped work is finished by its later run, dropped work fails', async () => {
		const { settled } = await play([
			['ask', 't', 'thumbnail'],
			['ask', 'x', 'thumbnail'],
			['ask', 'p', 'page'],
			['end', 'p'],
			['end', 't'],
			['drop', 'x']
		]);
		expect(settled).toEqual({ p: 'done', t: 'done', x: 'failed' });
	});
});
