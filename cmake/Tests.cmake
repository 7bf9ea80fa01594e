# How every folder declares its tests: one helper per kind. Included once, before the folders.

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_package(GTest REQUIRED)

# Where an emulator test saves the screens of a failure.
set(EMU_ARTIFACTS ${CMAKE_BINARY_DIR}/emu-artifacts)
# The emulator harness, what the activity tests share and the course's tools (tools/course),
# importable by every test script.
set(TEST_PYTHONPATH ${CMAKE_SOURCE_DIR}/tests/emu:${CMAKE_SOURCE_DIR}/tools)

# Host tests compile at the build's level and with its checks, like everything else of the build.
# The Debug build also runs them under AddressSanitizer and UndefinedBehaviorSanitizer, so that
# a stray access or undefined behaviour in the code under test stops its test.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(HOST_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
# The handouts' check (HOST_TESTS_ONLY) reads only which cases fail: it builds without debug
# information, and compiles GoogleTest's header once for all its programs instead of in every
# test unit, which is most of a test unit's time.
if(HOST_TESTS_ONLY)
    set(HOST_DEBUG_INFO -g0)
else()
    set(HOST_DEBUG_INFO -g)
endif()
set(HOST_COMPILE_OPTIONS ${BUILD_OPTIMIZATION} ${HOST_DEBUG_INFO} ${WARNINGS} ${BUILD_CHECKS}
    ${HOST_SANITIZERS})
if(HOST_TESTS_ONLY)
    file(WRITE ${CMAKE_BINARY_DIR}/testHeader.cc "")
    add_library(host_test_header STATIC ${CMAKE_BINARY_DIR}/testHeader.cc)
    target_compile_options(host_test_header PRIVATE ${HOST_COMPILE_OPTIONS})
    target_link_libraries(host_test_header PRIVATE GTest::gtest)
    target_precompile_headers(host_test_header PRIVATE <gtest/gtest.h>)
    # Each handout relinks the programs of what it changes; gold links them in half the time.
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=gold HOST_LINKS_WITH_GOLD)
    if(HOST_LINKS_WITH_GOLD)
        set(HOST_LINK_OPTIONS -fuse-ld=gold)
    endif()
endif()

# add_host_test(NAME sources...): a GoogleTest program on the fake machine (tests/host/fake),
# one CTest test, each of its cases bounded on its own (tests/host/fake/CaseBound.cc).
function(add_host_test name)
    add_executable(${name} ${ARGN})
    target_compile_options(${name} PRIVATE ${HOST_COMPILE_OPTIONS})
    target_link_options(${name} PRIVATE ${HOST_SANITIZERS} ${HOST_LINK_OPTIONS})
    # The fake comes last: it defines the primitives that the libraries before it call.
    target_link_libraries(${name} PRIVATE host_output host_fake_machine host_case_bound
        GTest::gtest_main)
    if(HOST_TESTS_ONLY)
        target_precompile_headers(${name} REUSE_FROM host_test_header)
        # Only the test units include GoogleTest's header. The kernel's units compile in a tenth
        # of the time without it, and they are what a handout changes most often.
        foreach(source ${ARGN})
            if(NOT source MATCHES "Test\\.cc$")
                set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
            endif()
        endforeach()
    endif()
    add_test(NAME ${name} COMMAND ${name})
endfunction()

# add_python_test(NAME script.py [ARGS arg...] [TIMEOUT seconds] [ENV VAR=value...]): a Python
# unittest script of the calling folder, run with the build's interpreter. Its arguments and
# environment may hold generator expressions ($<TARGET_FILE:...>); paths may hold spaces.
function(add_python_test name script)
    cmake_parse_arguments(TEST "" "TIMEOUT" "ARGS;ENV;LABELS" ${ARGN})
    if(NOT TEST_TIMEOUT)
        set(TEST_TIMEOUT 300)
    endif()
    add_test(NAME ${name}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${TEST_ARGS}
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set(environment PYTHONPATH=${TEST_PYTHONPATH} PYTHONDONTWRITEBYTECODE=1 ${TEST_ENV})
    # Quoted: one list of VAR=value entries, spaces in paths included.
    set_tests_properties(${name} PROPERTIES TIMEOUT ${TEST_TIMEOUT} ENVIRONMENT "${environment}")
    if(TEST_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${TEST_LABELS}")
    endif()
endfunction()

# add_emu_test(NAME script.py [ARGS arg...] [TIMEOUT seconds] [IMAGES image...]
#              [ENV VAR=value...]): a Python test that boots images in QEMU through the harness.
# The images are built before the test runs; their paths reach the script as <IMAGE>_IMAGE
# environment variables (OUTPUTTEST_IMAGE, KERNEL_IMAGE, ...), the images' optimisation level
# as KERNEL_OPTIMIZATION.
function(add_emu_test name script)
    cmake_parse_arguments(EMU "" "TIMEOUT" "ARGS;IMAGES;ENV" ${ARGN})
    set(environment EMU_ARTIFACTS=${EMU_ARTIFACTS} KERNEL_OPTIMIZATION=${KERNEL_OPTIMIZATION}
        ${EMU_ENV})
    foreach(image ${EMU_IMAGES})
        string(TOUPPER ${image} variable)
        list(APPEND environment ${variable}_IMAGE=$<TARGET_FILE:${image}>)
    endforeach()
    set(timeout)
    if(EMU_TIMEOUT)
        set(timeout TIMEOUT ${EMU_TIMEOUT})
    endif()
    add_python_test(${name} ${script} ARGS ${EMU_ARGS} ${timeout} ENV ${environment}
        LABELS emu)
endfunction()

# --- Web tests: Node.js scripts that run v86 on the images or drive the page in Chromium. ---
find_program(NODE_EXECUTABLE NAMES node nodejs)
find_program(CHROMIUM_EXECUTABLE NAMES chromium chromium-browser)

set(WEB_DIR ${CMAKE_BINARY_DIR}/web)
set(WEB_ARTIFACTS ${CMAKE_BINARY_DIR}/web-artifacts)

# add_web_test(NAME script.mjs TIMEOUT seconds [PAGE]): PAGE tests need build/web, which the
# web_assemble test puts together first.
function(add_web_test name script)
    cmake_parse_arguments(WEB "PAGE" "TIMEOUT" "" ${ARGN})
    if(NODE_EXECUTABLE)
        set(command ${NODE_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${script})
    else()
        set(command sh -c "echo 'node is missing: run tools/setup' >&2; exit 1")
    endif()
    add_test(NAME ${name} COMMAND ${command} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${WEB_TIMEOUT}
        LABELS web
        ENVIRONMENT "KERNEL_IMAGE=$<TARGET_FILE:kernel>;OUTPUTTEST_IMAGE=$<TARGET_FILE:outputtest>;WEB_DIR=${WEB_DIR};WEB_ARTIFACTS=${WEB_ARTIFACTS};CHROMIUM=${CHROMIUM_EXECUTABLE}")
    if(WEB_PAGE)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED web_page)
    endif()
endfunction()
