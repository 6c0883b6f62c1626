# The two commands of the README, and a few more.
#   make test    configure, build and run every test (compiler warnings are errors)
#   make demo    build Zavik and run it on a generated sample mail directory
#   make bench   the benchmarks (not part of CI)

BUILD    ?= build
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

.PHONY: all build test demo bench install deps clean sanitize-test

all: build

deps:
	@tools/ensure_deps.sh

CONFIGURE = test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: deps
	@$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# The tests build with warnings as errors (kept in the build folder's cache from then on).
test: deps
	@$(CONFIGURE)
	@cmake -S . -B $(BUILD) -DZAVIK_WERROR=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@tools/demo.sh $(BUILD)

bench: build
	@bench/run.sh $(BUILD)

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) build-sanitize build-release
