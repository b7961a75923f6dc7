# Entry point. `make` builds the firmware, the virtual board and the tests;
# `make run` and `make test` first install what is missing (scripts/setup.sh).
# `make run ARGS="--adc 1.2 --stats"` passes options to the board.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
# Files per unity batch (cmake/unity.cmake): on up to four jobs one batch per
# target, the least work; on more, batches of 4 that compile side by side
# (a fresh clone's make test on 15 cores: 136 s, against 143 s in batches of
# 8 and 167 s of 16).
UNITY_BATCH ?= $(shell [ $(JOBS) -le 4 ] && echo 0 || echo 4)
# Ninja when there is one (scripts/setup.sh installs it): it starts a target's
# compiles while the libraries it links are still being built, where Make
# waits for whole targets (a fresh build on two cores: 114 s against 136 s).
GENERATOR ?= $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
IMAGE ?= $(BUILD)/fw/tamrisk.elf
WEB   ?=# a port: `make run WEB=8080` serves the board's page too
ARGS  ?=

.PHONY: all build setup run test test-asan bench clean

all: build

setup:
	@bash scripts/setup.sh

$(BUILD)/CMakeCache.txt:
	cmake -G "$(GENERATOR)" -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVBOARD_UNITY_BATCH=$(UNITY_BATCH)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Only the program and the firmware, quietly: the build's lines are shown
# only when it fails, so that the banner is the first thing on the screen.
run: setup
	@$(MAKE) --no-print-directory -s $(BUILD)/CMakeCache.txt > $(BUILD).configure.log 2>&1 || { cat $(BUILD).configure.log; exit 1; }
	@cmake --build $(BUILD) -j $(JOBS) --target vboard firmware > $(BUILD)/run-build.log 2>&1 || { cat $(BUILD)/run-build.log; exit 1; }
	@$(BUILD)/vboard run $(IMAGE) $(if $(WEB),--web $(WEB)) $(ARGS)

# The sanitizer build compiles while build/'s tests run, at a lower priority,
# on what the tests leave of the cores (many of them wait on virtual time
# paced to real time, on a client or on a deadline); its lines go to
# build-asan/build.log and are shown after build/'s results.
test: setup
	@$(MAKE) --no-print-directory build
	@$(MAKE) --no-print-directory $(ASAN_BUILD)/CMakeCache.txt
	@echo "cmake --build $(ASAN_BUILD) -j $(JOBS) > $(ASAN_BUILD)/build.log, beside:"
	@nice -n 10 cmake --build $(ASAN_BUILD) -j $(JOBS) > $(ASAN_BUILD)/build.log 2>&1 & built=$$!; \
	  ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS); tests=$$?; \
	  wait $$built; status=$$?; cat $(ASAN_BUILD)/build.log; \
	  [ $$tests -eq 0 ] && [ $$status -eq 0 ]
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The host side again, built by clang with AddressSanitizer and UBSan, and the
# fuzz targets; its tests run the firmware and test images of $(BUILD).
$(ASAN_BUILD)/CMakeCache.txt:
	cmake -G "$(GENERATOR)" -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVBOARD_UNITY_BATCH=$(UNITY_BATCH) \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DVBOARD_SANITIZE=address,undefined -DVBOARD_FUZZ=ON -DVBOARD_IMAGES_FROM=$(abspath $(BUILD))

test-asan: $(ASAN_BUILD)/CMakeCache.txt
	@$(MAKE) --no-print-directory build
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

bench:
	@bash scripts/setup.sh --bench
	@$(MAKE) --no-print-directory build
	bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
