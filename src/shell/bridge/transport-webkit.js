// The desktop host's transport under bridge.js (see PROTOCOL.md). Commands go
// through the script-message handler "vantir", which the host registered with
// a reply: postMessage returns a promise of the host's JSON envelope. Byte
// payloads take the bulk route of our own scheme instead, because typed arrays
// posted to the handler arrive as slow plain objects.
(function () {
	'use strict';
	var handlers = window.webkit && window.webkit.messageHandlers;
	var handler = handlers && handlers.vantir;
	if (!handler || window.__VANTIR_TRANSPORT__) return;

	var BULK_ROUTE = 'vantir-app://localhost/ipc/';
	var ENVELOPE_TYPE = /^application\/json/i;

	function post(text) {
		return handler.postMessage(String(text));
	}

	async function bulk(cmd, args, body) {
		var init = {
			method: 'POST',
			headers: { 'X-Vantir-Args': encodeURIComponent(JSON.stringify(args || {})) }
		};
		// A Blob body would reach the host empty: send the bytes themselves.
		if (body instanceof Blob) body = new Uint8Array(await body.arrayBuffer());
		if (body !== undefined && body !== null) init.body = body;
		var response;
		try {
			response = await fetch(BULK_ROUTE + encodeURIComponent(cmd), init);
		} catch (failure) {
			return { ok: false, error: String((failure && failure.message) || failure) };
		}
		if (ENVELOPE_TYPE.test(response.headers.get('Content-Type') || '')) {
			return response.json();
		}
		if (!response.ok) return { ok: false, error: 'Request failed with status ' + response.status };
		return { ok: true, bytes: new Uint8Array(await response.arrayBuffer()) };
	}

	Object.defineProperty(window, '__VANTIR_TRANSPORT__', {
		value: Object.freeze({ post: post, bulk: bulk }),
		configurable: false,
		enumerable: false,
		writable: false
	});
})();
