# Thin driver of the CMake build in build/. `make help` lists the commands.

# make debug (and only it) boots the Debug build, compiled for stepping line by line, unless
# BUILD= names another folder.
ifeq ($(MAKECMDGOALS)$(origin BUILD),debugundefined)
BUILD := build-debug
BUILD_TYPE ?= Debug
endif
BUILD ?= build
# BUILD_TYPE=Debug compiles everything at -O0 with full debug information; CXX= and CC= choose
# the compilers (CXX=clang++ CC=clang). Each is passed on only when given: tools/configure
# configures a new folder with them, reconfigures a folder of another build type, and stops
# with a message for a folder made with other compilers (each configuration has a folder of
# its own).
CONFIGURE_OPTIONS :=
ifneq ($(filter environment% command% file,$(origin BUILD_TYPE)),)
CONFIGURE_OPTIONS += --build-type="$(BUILD_TYPE)"
endif
ifneq ($(filter environment% command%,$(origin CXX)),)
CONFIGURE_OPTIONS += --cxx="$(CXX)"
endif
ifneq ($(filter environment% command%,$(origin CC)),)
CONFIGURE_OPTIONS += --cc="$(CC)"
endif
IMAGE ?= kernel
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Tests run one more at a time than there are cores: a test that waits for a browser, a
# debugger or a firmware's start leaves its core idle meanwhile (on two cores, a run takes a
# sixteenth less). None depends on how fast it runs.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + 1 )))
# A folder configured for make (where ninja was missing) runs make within make, which would
# otherwise name every folder it enters.
MAKEFLAGS += --no-print-directory
EMU ?= qemu
# SPEED=slow: make run boots a processor slow enough that the kernel demo's activities visibly
# take turns (tools/run says how slow); normal is the emulator's full speed.
SPEED ?= normal
export SPEED

.PHONY: all build setup configure run test clean help bench debug iso screenshot web web-serve docs \
	docs-check attack \
	topics handout handin grade autograder

all: build

# SKIP_SETUP=1 leaves the tools as they are. make run and make debug check (and install) only
# what they need: no npm packages, no Bochs, no browser.
setup:
	@tools/setup $(SETUP_FOR)

run: SETUP_FOR = $(if $(filter bochs,$(EMU)),,run)
debug: SETUP_FOR = debug

configure:
	@tools/configure "$(BUILD)" $(CONFIGURE_OPTIONS)

build: configure
	@cmake --build "$(BUILD)" -j $(JOBS)

# run and debug build only what they boot, so that an edit is on screen in seconds: the image
# and what it is made of (EMU=bochs: the boot CD, whose menu offers both images).
BOOTED = $(if $(filter bochs,$(EMU)),iso,$(IMAGE))

run: setup configure
	@cmake --build "$(BUILD)" -j $(JOBS) --target $(BOOTED)
	@EMU=$(EMU) tools/run "$(BUILD)/$(IMAGE)"

debug: setup configure
	@cmake --build "$(BUILD)" -j $(JOBS) --target $(IMAGE)
	@tools/debug "$(BUILD)/$(IMAGE)"

iso: setup configure
	@cmake --build "$(BUILD)" --target iso
	@echo "Boot CD: $(BUILD)/kernel.iso (make run EMU=bochs, or qemu-system-i386 -cdrom $(BUILD)/kernel.iso)"

screenshot: setup build web
	@python3 tools/screenshot.py --build "$(BUILD)" --output docs
	@node tests/web/page_screenshot.mjs "$(BUILD)/web" docs/web-page.png

# TOPICS="queue activities": only the host test cases of those topics (tests/grading/topics.txt),
# built and run in seconds.
# In a handout, a failure's output is told by the stub it stopped at (tools/course/handouttests.py).
ifeq ($(TOPICS),)
test: setup build
ifeq ($(wildcard HANDOUT),)
	@cd "$(BUILD)" && ctest --output-on-failure -j $(TEST_JOBS)
else
	@python3 tools/topics.py test "$(BUILD)" --jobs $(TEST_JOBS)
endif
else
test: setup configure
	@python3 tools/topics.py test "$(BUILD)" $(TOPICS)
endif

# --- bench: instruction counts under QEMU's -icount, sizes and the divisors ratio. ---
bench: setup configure
	@echo "make bench: building the images, then booting the benchmark images under QEMU"
	@echo "(-icount shift=0,sleep=off, two runs each); the table also goes to $(BUILD)/bench.json."
	@cmake --build "$(BUILD)" -j $(JOBS) --target bench
# --- End of bench. ---

# --- web: the page in $(BUILD)/web/ (v86, SeaBIOS, both images) and a local server for it. ---
WEB_PORT ?= 8086
# make web WEB_SOURCE_URL=...: where the page's links to the source folders point (see
# web/config.js); kept in the CMake cache for later builds, WEB_SOURCE_URL= clears it.
web: setup build
	@$(if $(filter command line environment,$(origin WEB_SOURCE_URL)),cmake -S . -B "$(BUILD)" -DWEB_SOURCE_URL="$(WEB_SOURCE_URL)" >/dev/null)
	@cmake --build "$(BUILD)" --target web

web-serve: web
	@echo "make web-serve: the page is at http://127.0.0.1:$(WEB_PORT)/ (this computer only; Ctrl-C stops)"
	@python3 -m http.server --bind 127.0.0.1 --directory "$(BUILD)/web" $(WEB_PORT)
# --- End of web. ---

# --- docs: the pictures of docs/ARCHITECTURE.md, drawn from the kernel image. The committed ones
# come from the default build (GCC, build/); docs-check names each that differs from what that
# build draws (.ci/run runs it). It is no test of make test: the memory map's addresses move with
# every change of the code, which a student's tree would then fail. ---
docs: setup configure
	@cmake --build "$(BUILD)" -j $(JOBS) --target kernel
	@python3 tools/docs_pictures.py "$(BUILD)/kernel" docs

docs-check: setup configure
	@cmake --build "$(BUILD)" -j $(JOBS) --target kernel
	@python3 tools/docs_pictures.py --check "$(BUILD)/kernel" docs
# --- End of docs. ---

# --- A course's tools (docs/teaching.md): the topics marked in the sources, a student's tree
# without some of them, and the tests' points by topic (tests/grading/topics.txt). ---
topics:
	@python3 tools/topics.py list

# ANSWERS=yes: the student hands in ANSWERS.md too; LEAKS=allow: write a handout that shows a
# body it removes (make handout refuses otherwise).
handout:
	@test -n "$(TOPICS)" -a -n "$(OUT)" || { echo 'usage: make handout TOPICS="screen queue" OUT=folder [ANSWERS=yes] (make topics lists them)' >&2; exit 2; }
	@python3 tools/topics.py handout --out "$(OUT)" $(if $(filter yes,$(ANSWERS)),--answers) $(if $(filter allow,$(LEAKS)),--allow-leaks) $(TOPICS)

# In a handout: the student's files in one archive, handin.tar.gz (OUT=file for another).
handin:
	@python3 tools/topics.py handin $(if $(OUT),--out "$(OUT)")

# SUBMISSION=path OUT=folder grades a student's hand-in against this checkout's tests and
# weights, in $(BUILD)/grading/; SUBMISSIONS=folder OUT=folder every hand-in in the folder, with
# OUT/grades.csv. ISOLATED=1: each topic alone; CASE_TIMEOUT=s: each case's bound (10 s);
# TOPICS=: the topics to grade, whatever a hand-in names; UNSANDBOXED=1: without a sandbox.
GRADE_OPTIONS = --jobs $(JOBS) $(if $(CASE_TIMEOUT),--case-timeout $(CASE_TIMEOUT)) \
	$(if $(filter 1,$(ISOLATED)),--isolated) $(if $(filter 1,$(UNSANDBOXED)),--unsandboxed) \
	$(if $(TOPICS),--topics $(TOPICS))
ifneq ($(SUBMISSION)$(SUBMISSIONS),)
grade:
	@test -n "$(OUT)" || { echo 'usage: make grade SUBMISSION=hand-in OUT=folder (or SUBMISSIONS=folder OUT=folder)' >&2; exit 2; }
	@tools/setup grade
	@python3 tools/topics.py grade "$(BUILD)" $(if $(SUBMISSION),--submission "$(SUBMISSION)",--submissions "$(SUBMISSIONS)") --out "$(OUT)" $(GRADE_OPTIONS)
else
grade: setup build
	@python3 tools/topics.py grade "$(BUILD)" --jobs $(TEST_JOBS) $(if $(CASE_TIMEOUT),--case-timeout $(CASE_TIMEOUT))
endif

# The bundle that course platforms grade hand-ins with (docs/autograder.md): OUT=file, by default
# $(BUILD)/autograder.zip; TOPICS="queue activities": the assignment's topics, graded whatever a
# hand-in names; TIME_LIMIT=s: the platform's limit for one submission (600); CASE_TIMEOUT=s.
autograder:
	@python3 tools/topics.py autograder --out "$(or $(OUT),$(BUILD)/autograder.zip)" $(if $(TIME_LIMIT),--time-limit $(TIME_LIMIT)) $(if $(CASE_TIMEOUT),--case-timeout $(CASE_TIMEOUT)) $(TOPICS)
# --- End of the course's tools. ---

# --- attack: the crash path attacked from the debugger (tests/faults/attack.py), every attack
# or ATTACKS=pattern those whose names match; each boots the kernel once, some minutes in all. ---
attack: setup configure
	@cmake --build "$(BUILD)" -j $(JOBS) --target kernel
	@PYTHONPATH=tests/emu python3 tests/faults/attack.py "$(BUILD)/kernel" "$(ATTACKS)"
# --- End of attack. ---

clean:
	@rm -rf "$(BUILD)"

help:
	@echo "make            build the images, the console program and the tests into $(BUILD)/"
	@echo "make run        build and boot $(IMAGE) in QEMU (IMAGE=outputtest or IMAGE=keyboard_example for another image;"
	@echo "                EMU=bochs: the boot CD in Bochs; SPEED=slow: a processor on which the demo's activities take"
	@echo "                turns every few lines, shown word by word: the 15 lines in about 9 s)"
	@echo "make debug      boot $(IMAGE) of build-debug/ (-O0) paused in QEMU and stop gdb at main (tools/kernel.gdb loaded;"
	@echo "                its qemu command reaches QEMU's monitor: continue &, then qemu sendkey a)"
	@echo "make iso        build the GRUB boot CD $(BUILD)/kernel.iso with both images"
	@echo "make docs       SVG pictures of the memory map, interrupt frame and switch frame into docs/"
	@echo "make docs-check name each picture in docs/ that differs from what make docs draws (for the"
	@echo "                maintainers, in the default build, whose image the committed pictures come from)"
	@echo "make screenshot PNG pictures of the images' screens and of the web page into docs/"
	@echo "make web        the static web page with both images in $(BUILD)/web/"
	@echo "make web-serve  serve $(BUILD)/web/ at http://127.0.0.1:$(WEB_PORT)/ (WEB_PORT=... to change)"
	@echo "make test       build everything and run every test"
	@echo "make topics     the course's topics; make handout TOPICS=\"screen queue\" OUT=folder: a student's tree"
	@echo "                without them; make grade: the tests' points by topic, $(BUILD)/grade/results.json;"
	@echo "                make grade SUBMISSION=hand-in OUT=folder (SUBMISSIONS=folder): a student's hand-in graded"
	@echo "                against this checkout's tests, private ones included (docs/teaching.md)"
	@echo "make test TOPICS=queue   only those topics' host test cases; in a handout, make handin: the archive to hand in"
	@echo "make autograder OUT=bundle.zip   the bundle that course platforms grade hand-ins with (docs/autograder.md)"
	@echo "make bench      count the kernel's instructions in QEMU; table and $(BUILD)/bench.json"
	@echo "make attack     attack the kernel's crash path from the debugger, ATTACKS=pattern for some;"
	@echo "                each attack's end, and how many ended otherwise than expected"
	@echo "make clean      remove $(BUILD)/"
	@echo "make setup      check the tools (on Debian: install what is missing); SKIP_SETUP=1 skips it"
	@echo "BUILD=folder BUILD_TYPE=Debug CXX=clang++ CC=clang: another configuration in its own folder (a folder"
	@echo "                asked for another build type is reconfigured; for other compilers the command stops)"
	@echo "JOBS=n          compile jobs at a time (default: the number of cores, here $(JOBS))"
	@echo "TEST_JOBS=n     tests that make test and make grade run at a time (default: JOBS + 1, here $(TEST_JOBS))"
