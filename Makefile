# Entry point. `make` builds the firmware, the virtual board and the tests;
# `make run` and `make test` first install what is missing (scripts/setup.sh).
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
IMAGE ?= $(BUILD)/fw/tamrisk.elf

.PHONY: all build setup run test bench clean

all: build

setup:
	@bash scripts/setup.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

run: setup
	@$(MAKE) --no-print-directory build
	$(BUILD)/vboard run $(IMAGE)

test: setup
	@$(MAKE) --no-print-directory build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench:
	@bash scripts/setup.sh --bench
	@$(MAKE) --no-print-directory build
	bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
