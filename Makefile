# Corvela: `make run` builds and starts the app against the local cloud double;
# `make test` builds and runs every test. Both install what they need first (as root).
BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc)
CLOUD_PORT ?= 8787
BASE_URL   ?= http://127.0.0.1:$(CLOUD_PORT)
FILES_PORT ?= 8788
FILES_URL  ?= http://127.0.0.1:$(FILES_PORT)
INSTALL_ROOT ?= $(HOME)/.local/opt/corvela
VERSION    ?= 0.1.0
# Warnings in our own sources are errors under `make test` (and so in CI) and the other test targets
# only: `make build`, `run` and `install` never stop on one (another compiler or optimisation level may
# warn where ours does not).
WERROR     ?= OFF

.PHONY: all deps configure build run lint format test test-host test-ui test-pages test-app bench clean install

all: build

deps:
	@tools/install-deps.sh
	@tools/npm-deps.sh ui

# Ninja, where installed (tools/install-deps.sh installs it), builds a target's objects while the
# libraries it links are still being built, where make waits for them; make builds when it is absent.
# A build folder keeps the generator it was first configured with.
GENERATOR  ?= $(shell sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' $(BUILD)/CMakeCache.txt 2>/dev/null | grep . || \
	{ command -v ninja >/dev/null && echo Ninja; } || echo 'Unix Makefiles')

CONFIGURE = cmake -S . -B $(BUILD) -G '$(GENERATOR)' -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCORVELA_BASE_URL=$(BASE_URL) \
	-DCORVELA_FILES_URL=$(FILES_URL) -DCORVELA_WERROR=$(WERROR)

$(BUILD)/CMakeCache.txt: CMakeLists.txt | deps
	$(CONFIGURE)

configure: deps $(BUILD)/CMakeCache.txt
	$(CONFIGURE) > /dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	tools/run-dev.sh $(BUILD) $(CLOUD_PORT) $(FILES_PORT)

lint: deps
	tools/lint.sh

# Rewrites what `make lint` checks the format of: clang-format on the host and the bridge, Prettier on the UI.
format: deps
	git ls-files -z -- 'host/*.cpp' 'host/*.hpp' 'bridge/*.cpp' 'bridge/*.hpp' | xargs -0 -r clang-format -i
	cd ui && npm run --silent format

# The lint and the build run inside the test run, beside the suites that need no program.
test test-host test-ui test-pages test-app: WERROR = ON
test: configure
	JOBS=$(JOBS) tools/test-all.sh --with-build $(BUILD)

test-host: build
	tools/test-all.sh $(BUILD) host-and-bridge

test-ui: deps
	tools/test-all.sh $(BUILD) ui-units

# The tool pages run on the scripted bridge: it is built first.
test-pages: configure
	cmake --build $(BUILD) -j $(JOBS) --target test_bridge
	tools/test-all.sh $(BUILD) ui-pages

test-app: build
	tools/test-all.sh $(BUILD) real-app

install: build
	tools/install-layout.sh $(BUILD) $(INSTALL_ROOT) $(VERSION)

bench: build
	tools/bench-all.sh $(BUILD)

clean:
	rm -rf $(BUILD) ui/dist
