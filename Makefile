# VantirPDF: `make run` and `make test` work on a fresh Debian 12 machine as root.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
CMAKE_BUILD := out/cmake
WEB_STAMP := build/index.html
# The local services (web build and backend stand-in) listen on the fixed
# loopback port that the build's backend address names (.env, else
# .env.example; the environment wins), so the browser version and the desktop
# program find the backend where the build says it is.
SETTINGS_FILES := $(wildcard .env) .env.example
BACKEND_ENDPOINT := $(or $(PUBLIC_APPWRITE_ENDPOINT),$(shell sed -n 's/^PUBLIC_APPWRITE_ENDPOINT=//p' $(SETTINGS_FILES) | head -1))
PORT ?= $(or $(shell echo '$(BACKEND_ENDPOINT)' | sed -n 's#^http://\(127\.0\.0\.1\|localhost\):\([0-9]*\)/.*#\2#p'),5173)
SERVICES_DATA ?= out/services-data
SERVICES_ARGS = --web-root build --port $(PORT) --data-dir $(SERVICES_DATA) $(foreach f,$(SETTINGS_FILES),--settings $(f))
# The browser version's services; the journeys start theirs with these same
# options (`make -s print-run-web-args`), relative paths included.
RUN_WEB_ARGS = $(SERVICES_ARGS) --search-index out/search-index
ARGS ?=
# Each check of `make lint` is a target of its own (`make lint-eslint`);
# tests/run-all.sh counts them one by one, package.json's "lint" runs them all.
LINT_CHECKS := prettier eslint imports clang-format

.PHONY: help all setup web native program run run-web print-run-web-args install uninstall \
	test check unit e2e ctest lint $(addprefix lint-,$(LINT_CHECKS)) print-lint-checks format \
	bench fuzz clean FORCE

all: web native ## the web build and every native program, test programs included

# Lists the targets that carry a "## " note on their rule line.
help: ## this list
	@sed -n 's/^\([a-z0-9-]*\):.*## \(.*\)/\1\t\2/p' $(MAKEFILE_LIST) | expand -t 20

# The set-up runs again only when its package list or the lock file changed.
SETUP_STAMP := out/.setup-done
$(SETUP_STAMP): tools/setup.sh package-lock.json
	@bash tools/setup.sh
	@mkdir -p out && touch $@
setup: $(SETUP_STAMP) ## system packages and npm modules (again when their lists changed)

# The web build: rebuilt when any source of the interface changed.
WEB_SOURCES := $(shell find web -type f -not -path 'web/static/pdfjs/*' -not -path 'web/static/fonts/*' 2>/dev/null) \
	package-lock.json svelte.config.js vite.config.ts tailwind.config.js postcss.config.js tools/copy-web-assets.mjs .env.example
$(WEB_STAMP): $(WEB_SOURCES)
	npm run build --silent
	@touch $(WEB_STAMP)

web: setup $(WEB_STAMP) ## the web build (build/)

# Configured once; the build itself configures again when a CMake file changed.
CONFIGURE = @[ -f $(CMAKE_BUILD)/CMakeCache.txt ] || cmake -S . -B $(CMAKE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# Everything, test programs included (`make test`).
native: setup web ## the web build, the program, the services and the test programs
	$(CONFIGURE)
	@cmake --build $(CMAKE_BUILD) -j $(JOBS)

# Only what `make run` starts: the program and the local services. CMake's
# own check that nothing changed costs seconds on a busy machine, so it runs
# only when a file the two programs are built from (or the web build they
# embed and serve) is newer than the last build, or a program is missing.
PROGRAM_STAMP := $(CMAKE_BUILD)/.program-built
PROGRAM_INPUTS := $(shell find src services config tools -type f -not -path 'services/tests/*' 2>/dev/null) \
	CMakeLists.txt $(WEB_STAMP) \
	$(if $(and $(wildcard $(CMAKE_BUILD)/src/vantirpdf),$(wildcard $(CMAKE_BUILD)/services/vantir-services)),,FORCE)
$(PROGRAM_STAMP): $(PROGRAM_INPUTS)
	$(CONFIGURE)
	@cmake --build $(CMAKE_BUILD) -j $(JOBS) --target vantirpdf vantir-services
	@touch $@
FORCE:

program: setup web $(PROGRAM_STAMP) ## only the desktop program and the local services

# The desktop program when a display is present; the browser version otherwise.
run: program ## the desktop program with its services (the browser version without a display)
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] && [ -x $(CMAKE_BUILD)/src/vantirpdf ]; then \
		$(CMAKE_BUILD)/services/vantir-services $(SERVICES_ARGS) >/dev/null & services=$$!; \
		trap 'kill $$services 2>/dev/null' EXIT; \
		$(CMAKE_BUILD)/src/vantirpdf $(ARGS); \
	else \
		echo "No display: serving the browser version instead."; \
		$(MAKE) --no-print-directory run-web; \
	fi

run-web: program ## the browser version on 127.0.0.1 (PORT=... to choose the port)
	@node tools/build-search-index.mjs
	@exec $(CMAKE_BUILD)/services/vantir-services $(RUN_WEB_ARGS)

print-run-web-args: ## the options run-web starts the services with
	@echo $(RUN_WEB_ARGS)

# For the current user, under the XDG folders; vantirpdf:// links then start it.
install: program ## the desktop program for this user; vantirpdf:// links then start it
	@bash tools/install.sh install $(CMAKE_BUILD)/src/vantirpdf

uninstall: ## removes what install put in place
	@bash tools/install.sh uninstall

test: setup ## every check and suite, summed up in one line (tests/run-all.sh)
	@bash tests/run-all.sh

check: setup ## type checks of the web side (svelte-check)
	@npm run --silent check

# Some units read what the build copies in (fonts, PDF.js data).
unit: setup ## the unit tests (vitest)
	@npm run --silent prepare-assets && npx vitest run

e2e: native ## the browser journeys (Playwright, against the built services)
	@npx playwright test

ctest: native ## the C++ and desktop tests (CTest)
	@ctest --test-dir $(CMAKE_BUILD) --output-on-failure -j $(JOBS)

lint: $(addprefix lint-,$(LINT_CHECKS)) ## formatting, eslint and the import layering
lint-prettier:
	@npx prettier --check --log-level warn .
lint-eslint:
	@npx eslint .
lint-imports:
	@npx depcruise web --config .dependency-cruiser.cjs
lint-clang-format:
	@bash tools/clang-format-check.sh
print-lint-checks:
	@echo $(LINT_CHECKS)

format: ## rewrites the web and C++ sources in the house style
	@npx prettier --write . && bash tools/clang-format-check.sh --fix

bench: native ## the benchmarks (bench/run.sh)
	@bash bench/run.sh

fuzz: setup ## the fuzzers (tools/fuzz.sh)
	@bash tools/fuzz.sh

clean: ## removes every build output
	rm -rf build out .svelte-kit web/static/pdfjs web/static/fonts
