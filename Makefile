# The two commands a user needs: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test setup web native test-native test-web test-e2e clean bench-editor bench-save bench-save-property bench-session bench-folder bench-open bench-export-pdf bench-paste-table

setup:
	bash scripts/setup.sh

# The front end is built again only when one of its sources changed since the last build; the
# stamp lives under node_modules, so a fresh install builds it again too.
WEB_INPUTS := $(shell find web/src web/index.html web/preferences.html web/package.json web/package-lock.json \
  web/tsconfig.json web/vite.config.ts -type f 2>/dev/null)
WEB_STAMP := web/node_modules/.scribbet-web-built

web: setup $(WEB_STAMP)

$(WEB_STAMP): $(WEB_INPUTS) | setup
	cd web && npm run build
	touch $@

# The configuration step is quick and finds new module folders; the build relinks only when a
# source or the embedded front end changed.
native: web
	cmake -S native -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCRIBBET_WEB_DIST=$(CURDIR)/web/dist > /dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: native
	./$(BUILD)/scribbet $(ARGS)

test-native: native
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-web: setup
	cd web && npm test

test-e2e: native
	bash e2e/run.sh $(CURDIR)/$(BUILD)/scribbet

test: test-native test-web test-e2e

bench-editor: setup
	node bench/editor-load-write.mjs

clean:
	rm -rf $(BUILD) web/dist

# Benchmarks and long runs: not part of `make test`.
bench-save: setup
	cd web && npx vitest run --config ../bench/vitest.save.config.mjs

bench-save-property: setup
	sh bench/save-property.sh

bench-session: native
	bash bench/session-save.sh $(CURDIR)/$(BUILD)/scribbet

bench-folder: native
	bash bench/folder-scale.sh $(CURDIR)/$(BUILD)/scribbet

bench-open: native
	bash bench/open-large.sh $(CURDIR)/$(BUILD)/scribbet

bench-paste-table: native
	bash bench/paste-table.sh $(CURDIR)/$(BUILD)/scribbet

bench-export-pdf: native
	bash bench/export-pdf.sh $(CURDIR)/$(BUILD)/scribbet
