# Two commands do everything on a fresh Debian 12 machine:
#   make run    install what is missing, build, start kovashield
#   make test   install what is missing, build, run every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build deps configure clean screenshots

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/kovashield

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Redraws the README pictures in docs/images from a scripted session.
screenshots: configure
	@cmake --build $(BUILD) -j $(JOBS) --target screenshots

clean:
	rm -rf $(BUILD)
