# Top-level commands. `make test` installs what the build needs, builds with the
# sanitizers, runs the fuzzers for a bounded time and then every test through CTest.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20
TEST_DIR := build/test
FUZZ_DIR := build/fuzz
RELEASE_DIR := build/release

.PHONY: deps test build-test fuzz release clean

deps:
	@deploy/install-build-deps.sh

$(TEST_DIR)/build.ninja: | deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON -DKELVO_TESTS=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"

build-test: deps $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)

$(FUZZ_DIR)/build.ninja: | deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON -DKELVO_TESTS=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

fuzz: deps $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	cmake/run-fuzzers.sh $(FUZZ_DIR)/bin . $(FUZZ_SECONDS)

test: build-test fuzz
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure --timeout 300

release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_TESTS=OFF -DKELVO_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

clean:
	rm -rf build
