# SPDX-License-Identifier: Apache-2.0
# Two commands do everything on a fresh Debian 12 machine:
#   make run    install what building and running need, build the two
#               programs, start kovashield
#   make test   install what the tests need besides, check the format and hold the
#               program code to scripts/check-tidy.sh, build, run every test: once
#               built with GCC, and once with clang under AddressSanitizer and
#               UndefinedBehaviorSanitizer, with a few seconds of each fuzz
#               target
# And for longer checks:
#   make fuzz FUZZ_SECONDS=600   every fuzz target at once, for that long
#   make soak SOAK_TRIPS=1000    round trips of random files
#   make killpoints              both programs ended by every signal and by
#                                the loss of the X server at many instants,
#                                with 256 MiB sources (build/killpoints.md)
#   make window-stress STRESS_ROUNDS=10   every window test that many times,
#                                6 at once, with every core kept busy
BUILD ?= build
# Where the asan preset builds.
ASAN_BUILD := build-asan
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 600
SOAK_TRIPS ?= 1000
STRESS_ROUNDS ?= 10

.PHONY: run test build deps run-deps configure run-configure clean asan-build fuzz soak killpoints window-stress screenshots golden

run-deps:
	@scripts/install-deps.sh run

deps:
	@scripts/install-deps.sh test

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_BUILD_TESTS=ON >/dev/null

# Without the test packages a fresh tree is configured without the tests; a
# tree that has them keeps them.
run-configure: run-deps
	@if [ -f $(BUILD)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD) >/dev/null; \
	else \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_BUILD_TESTS=OFF >/dev/null; \
	fi

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The asan preset: clang 14, both sanitizers, the fuzz targets.
asan-build: deps
	@cmake --preset asan >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

run: run-configure
	@cmake --build $(BUILD) -j $(JOBS) --target kovashield kova
	$(BUILD)/bin/kovashield

# Real keys through xdotool get lost when a slow sanitized program shares
# two cores with other tests, so in that build the window tests run alone.
# The key test is left to the GCC build there: xdotool types a key missing
# from the keymap by mapping it for a moment, and a sanitized program reads
# the event after the mapping is gone about every other time.
WINDOW_TESTS := ^(Sdl[A-Za-z]*Test|Kovashield(Window|StartScreen|Session)Test)\.
RACY_KEY_TEST := ^SdlKeysTest\.

# Every part runs even when one before it failed, so that a failure in the
# GCC half hides nothing the sanitizers or the fuzz targets would find; the
# end names each part that failed. A build that fails leaves its tests out.
test: deps
	@failed=""; \
	scripts/check-format.sh || failed="$$failed, format check"; \
	if $(MAKE) --no-print-directory build; then \
	  JOBS=$(JOBS) scripts/check-tidy.sh $(BUILD) || failed="$$failed, tidy check"; \
	  (cd $(BUILD) && ctest --output-on-failure -j $(JOBS)) || failed="$$failed, GCC tests"; \
	else failed="$$failed, GCC build"; fi; \
	if $(MAKE) --no-print-directory asan-build; then \
	  ctest --preset asan -j $(JOBS) -E '$(WINDOW_TESTS)|^fuzz\.' || failed="$$failed, sanitizer tests"; \
	  ctest --preset asan -R '$(WINDOW_TESTS)' -E '$(RACY_KEY_TEST)' || failed="$$failed, sanitizer window tests"; \
	  ctest --preset asan -j $(JOBS) -R '^fuzz\.' || failed="$$failed, fuzz runs"; \
	else failed="$$failed, sanitizer build"; fi; \
	if [ -n "$$failed" ]; then echo "make test: failed: $${failed#, }" >&2; exit 1; fi; \
	echo "make test: every part passed"

# Each target keeps its corpus in $(ASAN_BUILD)/fuzz/<target>/corpus; a
# crash leaves its input in .../artifacts.
fuzz: asan-build
	@pids=""; for f in $(ASAN_BUILD)/bin/*_fuzz; do n=$$(basename $$f); \
	  cmake -DFUZZER=$$f -DSEEDS=fuzz/$$n -DWORK=$(ASAN_BUILD)/fuzz/$$n -DSECONDS=$(FUZZ_SECONDS) \
	    -P cmake/run_fuzzer.cmake & pids="$$pids $$!"; done; \
	status=0; for p in $$pids; do wait $$p || status=1; done; exit $$status

soak: build
	KOVA_SOAK_TRIPS=$(SOAK_TRIPS) $(BUILD)/bin/kova_tests --gtest_filter='SoakTest.*'

# Writes the golden frames under testdata/golden anew from the scripted
# sessions, after a change of the screens that was meant; review the
# pictures in the diff before committing them.
golden: build
	KOVA_GOLDEN_UPDATE=1 $(BUILD)/bin/kova_tests --gtest_filter='Sessions/GoldenFramesTest.*'

killpoints: build
	scripts/killpoints.sh $(BUILD) 8

window-stress: build
	scripts/window-stress.sh $(BUILD) $(STRESS_ROUNDS) 6

# Redraws the README pictures in docs/images from a scripted session.
screenshots: configure
	@cmake --build $(BUILD) -j $(JOBS) --target screenshots

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
