# Thin driver of the CMake build in build/. `make help` lists the commands.

BUILD ?= build
IMAGE ?= kernel
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build setup configure run test clean help

all: build

setup:
	@tools/setup

$(BUILD)/CMakeCache.txt:
	@cmake -S . -B $(BUILD) -G "Unix Makefiles" >/dev/null

configure: $(BUILD)/CMakeCache.txt

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: setup build
	@tools/run $(BUILD)/$(IMAGE)

test: setup build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	@rm -rf $(BUILD)

help:
	@echo "make            build the images, the console program and the tests into $(BUILD)/"
	@echo "make run        boot $(IMAGE) in QEMU (IMAGE=... for another image)"
	@echo "make test       build everything and run every test"
	@echo "make clean      remove $(BUILD)/"
