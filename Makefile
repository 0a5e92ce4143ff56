# Top-level commands.
#   make test      installs what the build needs, builds the instrumented tree (clang with
#                  AddressSanitizer and UndefinedBehaviorSanitizer), runs the fuzzers for a
#                  bounded time, then every test through CTest
#   make release   the optimised programs, libraries and benchmarks, without sanitizers
#   make run       the optimised server in the foreground over a state root of its own
#                  (KELVO_ROOT, by default run-root under the checkout) until Ctrl-C; a new
#                  root's media service takes SIP on SIP_PORT (5060) of every interface
# The steps of `make test` can be run one by one: deps, build, fuzz, check.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20
TEST_DIR := build/test
RELEASE_DIR := build/release

# One compiler cache for every build type and every clone on the machine, kept when the
# machine is reused; a user who cannot write /var/cache gets one in their home.
CCACHE_DIR ?= $(shell if [ -w /var/cache ] || [ -w /var/cache/kelvo-ccache ]; then echo /var/cache/kelvo-ccache; else echo $${XDG_CACHE_HOME:-$$HOME/.cache}/kelvo-ccache; fi)
CCACHE_MAXSIZE ?= 5G
# Paths below the tree are hashed relative to it, so another clone hits the same entries;
# precompiled headers are cached too.
CCACHE_BASEDIR := $(CURDIR)
CCACHE_NOHASHDIR := 1
CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_DIR CCACHE_MAXSIZE CCACHE_BASEDIR CCACHE_NOHASHDIR CCACHE_SLOPPINESS

CLANG := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

# The state root `make run` readies and runs the server over.
KELVO_ROOT ?= $(CURDIR)/run-root
# The SIP port kelvo-setup gives the media service's listeners when it makes the service's
# configuration (a root whose media service has one keeps it).
SIP_PORT ?= 5060

.PHONY: deps build fuzz check test release run console clean

deps:
	@cmake/install-build-deps.sh

$(TEST_DIR)/build.ninja:
	cmake -S . -B $(TEST_DIR) -G Ninja $(CLANG) -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON -DKELVO_TESTS=ON -DKELVO_WERROR=ON \
	  -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only"

# A tree configured before the warnings became errors only on request is asked once.
build: $(TEST_DIR)/build.ninja
	@grep -qx 'KELVO_WERROR:BOOL=ON' $(TEST_DIR)/CMakeCache.txt || cmake -S . -B $(TEST_DIR) -DKELVO_WERROR=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

fuzz: build
	$(SANITIZER_ENV) cmake/run-fuzzers.sh $(TEST_DIR)/bin . $(FUZZ_SECONDS)

# The sanitizer runtime of this compiler mistakes some dynamic TLS blocks for an old glibc
# layout when it intercepts __tls_get_addr, and the leak checker's tracer then reads through
# a wild pointer at exit now and then ("Tracer caught signal 11"). Turning the interception
# off avoids that; glibc since 2.25 needs none of it.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0 \
  LSAN_OPTIONS=intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1

check: build
	cd $(TEST_DIR) && $(SANITIZER_ENV) \
	  ctest -j $(JOBS) --output-on-failure --timeout 300 || { cd $(CURDIR) && cmake/print-test-failures.sh; exit 1; }

test: deps
	$(MAKE) build
	$(MAKE) fuzz
	$(MAKE) check

release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja $(CLANG) -DCMAKE_BUILD_TYPE=Release -DKELVO_TESTS=OFF -DKELVO_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# kelvo-setup keeps what an earlier run set up; then cmake/run-server.sh starts the media
# service and runs the starter in the foreground, as make's last step, so Ctrl-C reaches it
# and it stops the server in order; the media service is stopped after it.
run: release
	KELVO_ROOT=$(abspath $(KELVO_ROOT)) $(RELEASE_DIR)/bin/kelvo-setup --sip-port $(SIP_PORT)
	KELVO_ROOT=$(abspath $(KELVO_ROOT)) exec cmake/run-server.sh $(RELEASE_DIR)/bin

# The console on the same state root as make run: its modules registered, then its window.
console: release
	KELVO_ROOT=$(abspath $(KELVO_ROOT)) $(RELEASE_DIR)/bin/kelvo-console --register
	KELVO_ROOT=$(abspath $(KELVO_ROOT)) exec $(RELEASE_DIR)/bin/kelvo-console

clean:
	rm -rf build
