# VantirPDF: `make run` and `make test` work on a fresh Debian 12 machine as root.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
CMAKE_BUILD := out/cmake
WEB_STAMP := build/index.html
PORT ?= 5173
ARGS ?=

.PHONY: all setup web native run run-web test lint format check unit e2e ctest bench fuzz clean

all: web native

setup:
	@bash tools/setup.sh

# The web build: rebuilt when any source of the interface changed.
WEB_SOURCES := $(shell find web -type f -not -path 'web/static/pdfjs/*' -not -path 'web/static/fonts/*' 2>/dev/null) \
	package-lock.json svelte.config.js vite.config.ts tailwind.config.js postcss.config.js tools/copy-web-assets.mjs .env.example
$(WEB_STAMP): $(WEB_SOURCES)
	npm run build --silent
	@touch $(WEB_STAMP)

web: setup $(WEB_STAMP)

native: setup web
	@cmake -S . -B $(CMAKE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(CMAKE_BUILD) -j $(JOBS)

# The desktop program when a display is present; the browser version otherwise.
run: native
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] && [ -x $(CMAKE_BUILD)/src/vantirpdf ]; then \
		exec $(CMAKE_BUILD)/src/vantirpdf $(ARGS); \
	else \
		echo "No display: serving the browser version instead."; \
		$(MAKE) --no-print-directory run-web; \
	fi

run-web: native
	@exec $(CMAKE_BUILD)/services/vantir-services --web-root build --port $(PORT)

test: setup
	@bash tests/run-all.sh

lint:
	@npx prettier --check . && npx eslint . && bash tools/clang-format-check.sh

format:
	@npx prettier --write . && bash tools/clang-format-check.sh --fix

bench: native
	@bash bench/run.sh

fuzz: setup
	@bash tools/fuzz.sh

clean:
	rm -rf build out .svelte-kit web/static/pdfjs web/static/fonts
