# Thin driver of the CMake build in build/. `make help` lists the commands.

# make debug (and only it) boots the Debug build, compiled for stepping line by line, unless
# BUILD= names another folder.
ifeq ($(MAKECMDGOALS)$(origin BUILD),debugundefined)
BUILD := build-debug
BUILD_TYPE ?= Debug
endif
BUILD ?= build
# BUILD_TYPE=Debug compiles everything at -O0 with full debug information; CXX= and CC= choose
# the compilers (CXX=clang++ CC=clang). They are read when $(BUILD) is first configured: a
# build folder keeps its type and compilers, so each configuration has a folder of its own.
BUILD_TYPE ?=
CMAKE_OPTIONS := $(if $(BUILD_TYPE),-DCMAKE_BUILD_TYPE=$(BUILD_TYPE))
ifneq ($(filter environment% command%,$(origin CXX)),)
CMAKE_OPTIONS += -DCMAKE_CXX_COMPILER=$(CXX)
endif
ifneq ($(filter environment% command%,$(origin CC)),)
CMAKE_OPTIONS += -DCMAKE_ASM_COMPILER=$(CC)
endif
IMAGE ?= kernel
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
EMU ?= qemu

.PHONY: all build setup configure run test clean help bench debug iso screenshot

all: build

setup:
	@tools/setup

$(BUILD)/CMakeCache.txt:
	@cmake -S . -B $(BUILD) -G "Unix Makefiles" $(CMAKE_OPTIONS) >/dev/null

configure: $(BUILD)/CMakeCache.txt

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# EMU=bochs boots the boot CD instead, whose menu offers both images.
run: setup build $(if $(filter bochs,$(EMU)),iso)
	@EMU=$(EMU) tools/run $(BUILD)/$(IMAGE)

debug: setup build
	@tools/debug $(BUILD)/$(IMAGE)

iso: setup configure
	@cmake --build $(BUILD) --target iso
	@echo "Boot CD: $(BUILD)/kernel.iso (make run EMU=bochs, or qemu-system-i386 -cdrom $(BUILD)/kernel.iso)"

screenshot: setup build
	@python3 tools/screenshot.py --build $(BUILD) --output docs

test: setup build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# --- bench: instruction counts under QEMU's -icount, sizes and the divisors ratio. ---
bench: setup configure
	@echo "make bench: building the images, then booting the benchmark images under QEMU"
	@echo "(-icount shift=0,sleep=off, two runs each); the table also goes to $(BUILD)/bench.json."
	@cmake --build $(BUILD) -j $(JOBS) --target bench -- --no-print-directory
# --- End of bench. ---

clean:
	@rm -rf $(BUILD)

help:
	@echo "make            build the images, the console program and the tests into $(BUILD)/"
	@echo "make run        boot $(IMAGE) in QEMU (IMAGE=... for another image; EMU=bochs: the boot CD in Bochs)"
	@echo "make debug      boot $(IMAGE) of build-debug/ (-O0) paused in QEMU and stop gdb at main (tools/kernel.gdb loaded)"
	@echo "make iso        build the GRUB boot CD $(BUILD)/kernel.iso with both images"
	@echo "make screenshot PNG pictures of the images' screens into docs/"
	@echo "make test       build everything and run every test"
	@echo "make bench      count the kernel's instructions in QEMU; table and $(BUILD)/bench.json"
	@echo "make clean      remove $(BUILD)/"
	@echo "BUILD=folder BUILD_TYPE=Debug CXX=clang++ CC=clang: another configuration in its own folder"
