// The shell plugin's page script: a click on a link with target "_blank" and a
// web, mail or telephone address goes to the system's handler through the
// plugin's open command, and the page does not navigate.
(function () {
	'use strict';
	var internals = window.__VANTIR_INTERNALS__;
	if (!internals) return;
	var OPENABLE = /^(https?:\/\/|mailto:|tel:)/;

	function onClick(event) {
		var node = event.target;
		while (node && !(node instanceof HTMLAnchorElement)) node = node.parentElement;
		if (!node) return;
		var href = node.href;
		if (!href || node.target !== '_blank' || !OPENABLE.test(href)) return;
		event.preventDefault();
		internals.invoke('plugin:shell|open', { path: href }).catch(function () {});
	}

	function attach() {
		if (document.body) document.body.addEventListener('click', onClick);
	}

	if (document.readyState === 'interactive' || document.readyState === 'complete') attach();
	else document.addEventListener('DOMContentLoaded', attach, { once: true });
})();
