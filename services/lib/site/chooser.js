(function () {
	var script = document.currentScript;
	var origin = script && script.src ? new URL(script.src).origin : location.origin;
	function plan() {
		return window.__vantirChooser || {};
	}
	function close(box) {
		if (box.parentNode) box.parentNode.removeChild(box);
	}
	function show(files, options) {
		var box = document.createElement('div');
		box.setAttribute('role', 'dialog');
		box.setAttribute('aria-label', 'Choose from Dropbox');
		box.setAttribute('data-chooser-standin', '');
		box.style.cssText =
			'position:fixed;inset:0;z-index:2147483647;display:flex;' +
			'align-items:center;justify-content:center;background:rgba(0,0,0,.3);font:14px sans-serif';
		var panel = document.createElement('div');
		panel.style.cssText =
			'background:#fff;color:#111;border-radius:8px;padding:16px;' +
			'min-width:320px;max-height:80vh;overflow:auto';
		var heading = document.createElement('h2');
		heading.textContent = 'Choose from Dropbox';
		panel.appendChild(heading);
		files.forEach(function (file) {
			var button = document.createElement('button');
			button.type = 'button';
			button.textContent = file.name;
			button.style.cssText = 'display:block;width:100%;text-align:left;margin:4px 0;padding:6px';
			button.onclick = function () {
				close(box);
				options.success([
					{
						id: 'id:' + file.name,
						name: file.name,
						link: file.link,
						bytes: file.bytes,
						icon: '',
						isDir: false
					}
				]);
			};
			panel.appendChild(button);
		});
		var cancel = document.createElement('button');
		cancel.type = 'button';
		cancel.textContent = 'Cancel';
		cancel.onclick = function () {
			close(box);
			if (options.cancel) options.cancel();
		};
		panel.appendChild(cancel);
		box.appendChild(panel);
		document.body.appendChild(box);
	}
	window.Dropbox = {
		appKey: script ? script.getAttribute('data-app-key') : '',
		isBrowserSupported: function () {
			return plan().supported !== false;
		},
		choose: function (options) {
			var p = plan();
			if (p.throwMessage) throw new Error(p.throwMessage);
			if (p.files) return show(p.files, options);
			var extensions = (options.extensions || []).map(function (e) {
				return e.toLowerCase();
			});
			fetch(origin + '/chooser/files')
				.then(function (r) {
					return r.json();
				})
				.then(function (all) {
					show(
						all.filter(function (f) {
							return (
								!extensions.length ||
								extensions.some(function (e) {
									return f.name.toLowerCase().slice(-e.length) === e;
								})
							);
						}),
						options
					);
				});
		}
	};
})();
