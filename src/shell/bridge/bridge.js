// The page side of the native bridge. The desktop host injects this file
// (after its transport script) before any page code runs; browser end-to-end
// tests inject the same file after a scripted fake transport. It must stay a
// plain script: no modules, no imports, nothing that depends on which
// transport sits below it (see PROTOCOL.md next to it).
(function () {
	'use strict';
	if (window.__VANTIR_INTERNALS__) return; // injected once per document

	var transport = window.__VANTIR_TRANSPORT__;
	// Commands whose byte payloads travel through the bulk route, not as JSON.
	// Files read, whole or piece by piece, come back as bytes, never as a JSON
	// array of numbers.
	var BULK_COMMANDS = {
		read_file_content: true,
		'plugin:fs|read_file': true,
		'plugin:fs|read': true,
		export_file: true
	};
	var BYTE_REPLIES = {
		read_file_content: true,
		'plugin:fs|read_file': true,
		'plugin:fs|read': true
	};

	var callbacks = new Map();
	// event name -> (event id -> callback id), to drop a handler on unlisten.
	var listeners = Object.create(null);

	function errorText(e) {
		if (typeof e === 'string') return e;
		if (e && typeof e.message === 'string') return e.message;
		return String(e);
	}

	function newCallbackId() {
		var buf = new Uint32Array(1);
		var id;
		do {
			window.crypto.getRandomValues(buf);
			id = buf[0];
		} while (id === 0 || callbacks.has(id));
		return id;
	}

	function transformCallback(fn, once) {
		var id = newCallbackId();
		callbacks.set(id, { fn: fn, once: Boolean(once) });
		return id;
	}

	function unregisterCallback(id) {
		callbacks.delete(id);
	}

	function runCallback(id, data) {
		var entry = callbacks.get(id);
		if (!entry) return;
		if (entry.once) callbacks.delete(id);
		if (typeof entry.fn === 'function') entry.fn(data);
	}

	// Messages are numbered by the host; they are handed on strictly in order,
	// early ones held back, and the channel frees itself after the final one.
	function Channel(onmessage) {
		// Plain ES5 constructor (no classes in the injected script); the delivery
		// callback needs the instance.
		// eslint-disable-next-line @typescript-eslint/no-this-alias
		var self = this;
		var nextIndex = 0;
		var endIndex = -1;
		var pending = Object.create(null);
		this.onmessage = typeof onmessage === 'function' ? onmessage : function () {};
		function release() {
			unregisterCallback(self.id);
		}
		this.id = transformCallback(function (raw) {
			if (!raw || typeof raw.index !== 'number') return;
			var index = raw.index;
			if (raw.end) {
				if (index === nextIndex) release();
				else endIndex = index;
				return;
			}
			if (index !== nextIndex) {
				if (index > nextIndex) pending[index] = raw.message;
				return;
			}
			self.onmessage(raw.message);
			nextIndex += 1;
			while (nextIndex in pending) {
				var message = pending[nextIndex];
				delete pending[nextIndex];
				self.onmessage(message);
				nextIndex += 1;
			}
			if (nextIndex === endIndex) release();
		});
	}
	Channel.prototype.toJSON = function () {
		return '__CHANNEL__:' + this.id;
	};

	// The same texts as the host's dispatcher gives for a bad byte array.
	function describeValue(v) {
		if (v === null || v === undefined) return 'null';
		if (typeof v === 'boolean') return 'boolean `' + v + '`';
		if (typeof v === 'number') {
			return (Number.isInteger(v) ? 'integer `' : 'floating point `') + JSON.stringify(v) + '`';
		}
		if (typeof v === 'string') return 'string ' + JSON.stringify(v);
		return Array.isArray(v) ? 'sequence' : 'map';
	}

	function invalidContent(reason) {
		return 'invalid args `content` for command `export_file`: ' + reason;
	}

	function toBytes(content) {
		if (content instanceof Uint8Array) return { bytes: content };
		if (content instanceof ArrayBuffer) return { bytes: new Uint8Array(content) };
		if (ArrayBuffer.isView(content)) {
			return {
				bytes: new Uint8Array(content.buffer, content.byteOffset, content.byteLength)
			};
		}
		if (content === undefined) {
			return { error: invalidContent('command export_file missing required key content') };
		}
		if (!Array.isArray(content)) {
			return {
				error: invalidContent('invalid type: ' + describeValue(content) + ', expected a sequence')
			};
		}
		var bytes = new Uint8Array(content.length);
		for (var i = 0; i < content.length; i++) {
			var v = content[i];
			if (typeof v === 'number' && Number.isInteger(v)) {
				if (v < 0 || v > 255) {
					return { error: invalidContent('invalid value: ' + describeValue(v) + ', expected u8') };
				}
				bytes[i] = v;
			} else {
				return { error: invalidContent('invalid type: ' + describeValue(v) + ', expected u8') };
			}
		}
		return { bytes: bytes };
	}

	function invokeBulk(cmd, args) {
		var body = null;
		var rest = args;
		if (cmd === 'export_file') {
			var converted = toBytes(args.content);
			if (converted.error) return Promise.reject(converted.error);
			body = converted.bytes;
			rest = {};
			for (var key in args) if (key !== 'content') rest[key] = args[key];
		}
		return Promise.resolve()
			.then(function () {
				return transport.bulk(cmd, rest, body);
			})
			.then(
				function (reply) {
					if (!reply || !reply.ok) throw (reply && reply.error) || 'No reply from host';
					return BYTE_REPLIES[cmd] ? reply.bytes : reply.value === undefined ? null : reply.value;
				},
				function (e) {
					throw errorText(e);
				}
			);
	}

	function post(message) {
		return Promise.resolve()
			.then(function () {
				return transport.post(JSON.stringify(message));
			})
			.then(
				function (text) {
					var envelope = typeof text === 'string' ? JSON.parse(text) : text;
					if (!envelope || typeof envelope !== 'object') throw 'Malformed reply from host';
					if (!envelope.ok)
						throw typeof envelope.error === 'string' ? envelope.error : errorText(envelope.error);
					return envelope.value === undefined ? null : envelope.value;
				},
				function (e) {
					throw errorText(e);
				}
			);
	}

	function invoke(cmd, args, _options) {
		if (args === undefined || args === null) args = {};
		if (!transport) return Promise.reject('Native transport is not available');
		var result =
			BULK_COMMANDS[cmd] && typeof transport.bulk === 'function'
				? invokeBulk(cmd, args)
				: post({ cmd: cmd, args: args });
		if (cmd === 'plugin:event|listen') {
			result = result.then(function (eventId) {
				(listeners[args.event] = listeners[args.event] || Object.create(null))[eventId] =
					args.handler;
				return eventId;
			});
		}
		return result;
	}

	function define(name, value) {
		Object.defineProperty(window, name, { value: value, writable: false, configurable: false });
	}

	define(
		'__VANTIR_INTERNALS__',
		Object.freeze({
			invoke: invoke,
			transformCallback: transformCallback,
			unregisterCallback: unregisterCallback,
			runCallback: runCallback,
			Channel: Channel,
			metadata: Object.freeze({ currentWindow: Object.freeze({ label: 'main' }) })
		})
	);

	define('__VANTIR_IPC__', function (message) {
		return post(message);
	});

	define(
		'__VANTIR_EVENT_PLUGIN_INTERNALS__',
		Object.freeze({
			unregisterListener: function (event, eventId) {
				var byId = listeners[event];
				if (!byId || !(eventId in byId)) return;
				unregisterCallback(byId[eventId]);
				delete byId[eventId];
			}
		})
	);
})();
