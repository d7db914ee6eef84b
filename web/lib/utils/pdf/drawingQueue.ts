// Every piece of work the window hands the one PDF.js worker goes through one
// queue, by what the reader waits for: the page asked for, then the close-up
// of the part in view, then the pages ahead (drawings and look-ups), then the
// navigator's pictures. Work waits while work of a higher rank runs or waits,
// and a new request for a page stops the pictures under way at once (they
// start again after it): the worker answers in the order it is asked, so a
// page asked for behind a column of pictures waited for all of them.

/** What a piece of work is for, most urgent first. */
export type WorkRank = 'page' | 'detail' | 'ahead' | 'thumbnail';

export const WORK_RANKS: readonly WorkRank[] = ['page', 'detail', 'ahead', 'thumbnail'];

/** Pieces of a rank run at once; ranks not named here have no limit. */
export const RUNNING_LIMITS: Partial<Record<WorkRank, number>> = {
	// One at a time, nearest first: two at once would each take twice as long.
	ahead: 1,
	// Pictures are small: a few at once keep the worker busy between them.
	thumbnail: 4
};

/** Ranks whose running work a request of a higher rank stops (to start again after). */
const STOPPED_FOR_HIGHER: ReadonlySet<WorkRank> = new Set<WorkRank>(['thumbnail']);

interface Job {
	rank: WorkRank;
	run: (signal: AbortSignal) => Promise<unknown>;
	resolve: (value: unknown) => void;
	reject: (reason: unknown) => void;
	/** The caller's signal: an abort drops the work for good. */
	signal?: AbortSignal;
	/** Set while it runs; aborted when it is stopped or dropped. */
	control: AbortController | null;
	/** Whether it was stopped by higher work (then it waits again rather than fail). */
	stopped: boolean;
}

function rankOf(rank: WorkRank): number {
	return WORK_RANKS.indexOf(rank);
}

export class DrawingQueue {
	private readonly waiting: Job[] = [];
	private readonly running = new Set<Job>();
	private readonly limits: Partial<Record<WorkRank, number>>;

	constructor(limits: Partial<Record<WorkRank, number>> = RUNNING_LIMITS) {
		this.limits = limits;
	}

	/**
	 * Runs `run` once nothing more urgent runs or waits, and resolves with
	 * its result. `run` is handed a signal aborted when the caller's `signal`
	 * aborts (the promise then rejects) or when more urgent work stops it;
	 * stopped work runs again from the start later. A page request starts at
	 * once, in the same task.
	 */
	run<T>(
		rank: WorkRank,
		run: (signal: AbortSignal) => Promise<T>,
		signal?: AbortSignal
	): Promise<T> {
		return new Promise<T>((resolve, reject) => {
			if (signal?.aborted) {
				reject(signal.reason ?? new Error('Cancelled'));
				return;
			}
			const job: Job = {
				rank,
				run,
				resolve: resolve as (value: unknown) => void,
				reject,
				signal,
				control: null,
				stopped: false
			};
			signal?.addEventListener('abort', () => this.drop(job), { once: true });
			this.stopLower(rank);
			this.waiting.push(job);
			this.pump();
		});
	}

	/**
	 * Holds the queue as work of `rank` running would (stopping and holding
	 * what ranks below it) until the returned function is called: for work
	 * made of several steps, such as the view's drawing of a page from the
	 * look-up of the page to the picture shown.
	 */
	hold(rank: WorkRank): () => void {
		const job: Job = {
			rank,
			run: () => new Promise(() => {}),
			resolve: () => {},
			reject: () => {},
			control: new AbortController(),
			stopped: false
		};
		this.stopLower(rank);
		this.running.add(job);
		return () => {
			if (this.running.delete(job)) this.pump();
		};
	}

	/** Whether work of `rank` or more urgent runs or waits. */
	busyWith(rank: WorkRank): boolean {
		const limit = rankOf(rank);
		return [...this.running, ...this.waiting].some((j) => rankOf(j.rank) <= limit);
	}

	/** Stops the running work that `rank` comes before; it waits again. */
	private stopLower(rank: WorkRank): void {
		const stopped = [...this.running].filter(
			(job) => rankOf(job.rank) > rankOf(rank) && STOPPED_FOR_HIGHER.has(job.rank)
		);
		for (const job of stopped) {
			job.stopped = true;
			this.running.delete(job);
			job.control?.abort(new Error('Stopped for more urgent work'));
			job.control = null;
		}
		// First among their rank when they start again, in the order they were asked.
		for (const job of stopped.reverse()) {
			const at = this.waiting.findIndex((j) => rankOf(j.rank) >= rankOf(job.rank));
			this.waiting.splice(at < 0 ? this.waiting.length : at, 0, job);
		}
	}

	private drop(job: Job): void {
		const at = this.waiting.indexOf(job);
		if (at >= 0) this.waiting.splice(at, 1);
		if (this.running.delete(job)) job.control?.abort(job.signal?.reason);
		job.reject(job.signal?.reason ?? new Error('Cancelled'));
		this.pump();
	}

	/** Starts whatever may start now, most urgent first. */
	private pump(): void {
		// Most urgent first; within a rank, in the order asked.
		this.waiting.sort((a, b) => rankOf(a.rank) - rankOf(b.rank));
		for (let i = 0; i < this.waiting.length; ) {
			const job = this.waiting[i];
			const rank = rankOf(job.rank);
			const blocked =
				[...this.running].some((j) => rankOf(j.rank) < rank) ||
				this.waiting.slice(0, i).some((j) => rankOf(j.rank) < rank);
			if (blocked) break;
			const limit = this.limits[job.rank] ?? Infinity;
			if ([...this.running].filter((j) => j.rank === job.rank).length >= limit) {
				i++;
				continue;
			}
			this.waiting.splice(i, 1);
			this.start(job);
		}
	}

	private start(job: Job): void {
		const control = new AbortController();
		job.control = control;
		job.stopped = false;
		this.running.add(job);
		let result: Promise<unknown>;
		try {
			result = job.run(control.signal);
		} catch (error) {
			result = Promise.reject(error);
		}
		result.then(
			(value) => this.finish(job, control, () => job.resolve(value)),
			(error) => this.finish(job, control, () => job.reject(error))
		);
	}

	private finish(job: Job, control: AbortController, settle: () => void): void {
		// Stopped for more urgent work: it runs again later; its outcome now is moot.
		if (job.control !== control) return;
		this.running.delete(job);
		job.control = null;
		if (!job.signal?.aborted) settle();
		this.pump();
	}
}

/** The window's one queue of PDF.js work. */
export const pdfWork = new DrawingQueue();
