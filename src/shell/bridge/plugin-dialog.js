// The dialogs plugin's page script: native replacements for window.alert and
// window.confirm. alert sends its text and returns at once; confirm returns a
// promise of the user's answer (never a boolean).
(function () {
	'use strict';
	var internals = window.__VANTIR_INTERNALS__;
	if (!internals) return;

	function text(message) {
		return message === undefined ? '' : String(message);
	}

	window.alert = function alert(message) {
		internals.invoke('plugin:dialog|message', { message: text(message) }).catch(function () {});
	};

	window.confirm = async function confirm(message) {
		return internals.invoke('plugin:dialog|confirm', { message: text(message) });
	};
})();
