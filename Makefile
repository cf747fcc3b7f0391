# The two commands a user needs: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test setup web native test-native test-web test-e2e test-sanitize clean bench-editor bench-save bench-save-property bench-session bench-folder bench-open bench-export-pdf bench-code-blocks bench-regions bench-paste-table bench-find-source trial-save bench-typing bench-shapes bench-replace bench-memory bench-second-window bench-preferences-window

setup:
	bash scripts/setup.sh

# The front end is built again only when one of its sources changed since the last build; the
# stamp lives under node_modules, so a fresh install builds it again too.
WEB_INPUTS := $(shell find web/src web/index.html web/preferences.html web/package.json web/package-lock.json \
  web/tsconfig.json web/vite.config.ts -type f 2>/dev/null)
WEB_STAMP := web/node_modules/.scribbet-web-built

web: setup $(WEB_STAMP)

# The stamp takes the time the build started, so that a source changed while it ran builds again.
$(WEB_STAMP): $(WEB_INPUTS) | setup
	touch $@.next
	cd web && npm run build
	mv $@.next $@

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

# The native tests built with the address and undefined-behaviour sanitizers; any report fails them.
# The vptr check is left out: WebKit's JavaScript engine, built without type information, releases
# its shared pointers through our copy of the standard library's code, which would read as invalid.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all -fno-omit-frame-pointer
test-sanitize: web
	cmake -S native -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSCRIBBET_WEB_DIST=$(CURDIR)/web/dist \
		-DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_C_FLAGS="$(SANITIZE_FLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

bench-editor: setup
	node bench/editor-load-write.mjs

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) web/dist

# Benchmarks and long runs: not part of `make test`.
bench-save: setup
	cd web && npx vitest run --config ../bench/vitest.save.config.mjs

bench-regions: setup
	cd web && npx vitest run --config ../bench/vitest.regions.config.mjs

bench-save-property: setup
	sh bench/save-property.sh

bench-session: native
	bash bench/session-save.sh $(CURDIR)/$(BUILD)/scribbet

bench-folder: native
	bash bench/folder-scale.sh $(CURDIR)/$(BUILD)/scribbet

bench-open: native
	bash bench/open-large.sh $(CURDIR)/$(BUILD)/scribbet

bench-replace: native
	bash bench/replace-large.sh $(CURDIR)/$(BUILD)/scribbet

bench-second-window: native
	bash bench/second-window.sh $(CURDIR)/$(BUILD)/scribbet

bench-paste-table: native
	bash bench/paste-table.sh $(CURDIR)/$(BUILD)/scribbet

bench-export-pdf: native
	bash bench/export-pdf.sh $(CURDIR)/$(BUILD)/scribbet

bench-code-blocks: native
	bash bench/code-blocks.sh $(CURDIR)/$(BUILD)/scribbet

bench-find-source: native
	bash bench/find-source.sh $(CURDIR)/$(BUILD)/scribbet

# The long save trial: random letters typed and saved in the real program over the corpus, the save
# fixtures and the CommonMark examples, and random edits (Enter, Backspace, Delete, joins, words,
# a letter over a word) each saved, undone and saved again; SEED, SETS, KEYS, EXAMPLE_KEYS, EDITS, EXAMPLE_EDITS
# and EDIT_KINDS choose the run (FILES narrows it to some files; see bench/save-trial.mjs), and every
# fault is printed with what reproduces it.
trial-save: native
	SCRIBBET_E2E_LIMIT=14400 SEED=$(SEED) SETS=$(SETS) KEYS=$(KEYS) EXAMPLE_KEYS=$(EXAMPLE_KEYS) FILES=$(FILES) \
		EDITS=$(EDITS) EXAMPLE_EDITS=$(EXAMPLE_EDITS) EDIT_KINDS=$(EDIT_KINDS) \
		bash e2e/run.sh $(CURDIR)/$(BUILD)/scribbet bench/save-trial.mjs

bench-typing: native
	bash bench/typing.sh $(CURDIR)/$(BUILD)/scribbet

bench-shapes: native
	bash bench/shapes.sh $(CURDIR)/$(BUILD)/scribbet

bench-memory: native
	bash bench/memory.sh $(CURDIR)/$(BUILD)/scribbet

bench-preferences-window: native
	bash bench/preferences-window.sh $(CURDIR)/$(BUILD)/scribbet
