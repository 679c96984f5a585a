# Environment every test runs in: sanitizers stop at their first report, Qt renders
# offscreen, and no test reads the user's settings.
# Every test command starts with QUORLIN_TEST_LAUNCHER, which gives it a fresh home of its
# own (HOME and the XDG folders in a temporary folder, removed afterwards).
set(QUORLIN_TEST_LAUNCHER ${PROJECT_SOURCE_DIR}/tests/private_home.sh)
set(QUORLIN_ASAN_OPTIONS "halt_on_error=1:abort_on_error=1:detect_leaks=1:verify_asan_link_order=0")
set(QUORLIN_TEST_ENV
    "QT_QPA_PLATFORM=offscreen"
    "ASAN_OPTIONS=${QUORLIN_ASAN_OPTIONS}"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
# System libraries built without frame pointers cut the fast unwinder's stacks short, and
# the suppressions of the GUI and umockdev tests name frames below them.
set(QUORLIN_SLOW_UNWIND_ENV "ASAN_OPTIONS=${QUORLIN_ASAN_OPTIONS}:fast_unwind_on_malloc=0")

# CI runs every test: a missing umockdev, umockdev-wrapper or sg_raw stops the configure
# there instead of quietly leaving the transport tests out.
if("$ENV{CI}" STREQUAL "true")
    find_program(UMOCKDEV_WRAPPER umockdev-wrapper)
    find_program(SG_RAW sg_raw)
    if(NOT UMOCKDEV_FOUND OR NOT UMOCKDEV_WRAPPER OR NOT SG_RAW)
        message(FATAL_ERROR "CI needs umockdev (libumockdev-dev, umockdev) and sg3-utils "
                            "for the transport tests: run scripts/install-deps.sh")
    endif()
endif()

# quorlin_use_test_support(TARGET [WIDGETS]): `#include "support/NAME.h"` (tests/support:
# the named emulator states, the PINs, the scripted PIN prompt); WIDGETS adds its widget
# part (the modal-window driver, the PIN typer), which Core tests never link.
function(quorlin_use_test_support target)
    cmake_parse_arguments(S "WIDGETS" "" "" ${ARGN})
    target_link_libraries(${target} PRIVATE quorlin_test_support)
    if(S_WIDGETS)
        target_link_libraries(${target} PRIVATE quorlin_test_support_widgets)
    endif()
endfunction()

# quorlin_use_pin_dialog_prompt(TARGET): the devices of a widget test (or screenshot
# program) ask for PINs through the PIN dialog, as the program's main() arranges it; it
# gets the widget part of the test support too.
function(quorlin_use_pin_dialog_prompt target)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/PinDialogPromptInstalled.cpp)
    target_link_libraries(${target} PRIVATE quorlin_pin)
    quorlin_use_test_support(${target} WIDGETS)
endfunction()

# Tests labelled gui get the PIN dialog as the devices' PIN prompt.
# quorlin_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [ENV ...] [TIMEOUT s] [COMMAND ...])
# COMMAND replaces the plain run of the executable (e.g. a wrapper); use $<TARGET_FILE:NAME>.
# Tests labelled umockdev unwind slowly (see QUORLIN_SLOW_UNWIND_ENV).
function(quorlin_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;COMMAND" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS})
    quorlin_use_test_support(${name})
    if("gui" IN_LIST T_LABELS)
        quorlin_use_pin_dialog_prompt(${name})
    endif()
    if(T_COMMAND)
        add_test(NAME ${name} COMMAND ${QUORLIN_TEST_LAUNCHER} ${T_COMMAND})
    else()
        add_test(NAME ${name} COMMAND ${QUORLIN_TEST_LAUNCHER} $<TARGET_FILE:${name}>)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set(env ${QUORLIN_TEST_ENV})
    if("umockdev" IN_LIST T_LABELS)
        list(APPEND env ${QUORLIN_SLOW_UNWIND_ENV})
    endif()
    set_tests_properties(${name} PROPERTIES
        FIXTURES_REQUIRED real_home
        ENVIRONMENT "${env};${T_ENV}"
        LABELS "${T_LABELS}"
        TIMEOUT ${T_TIMEOUT})
endfunction()

# quorlin_glob_tests(LIBS ...): one test per tst_*.cpp in the current directory.
function(quorlin_glob_tests)
    cmake_parse_arguments(G "" "" "LIBS;LABELS" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    foreach(source ${tests})
        get_filename_component(name ${source} NAME_WE)
        if("gui" IN_LIST G_LABELS)
            # Qt's offscreen plugin leaks its screen at exit; LeakSanitizer recognises
            # that leak only on the full allocation stack.
            quorlin_add_test(${name} SOURCES ${source} LIBS ${G_LIBS} LABELS ${G_LABELS}
                ENV ${QUORLIN_SLOW_UNWIND_ENV})
        else()
            quorlin_add_test(${name} SOURCES ${source} LIBS ${G_LIBS} LABELS ${G_LABELS})
        endif()
    endforeach()
endfunction()

# quorlin_glob_plain_tests(PATTERN LIBS ...): tests without Qt (threaded ones for TSan).
function(quorlin_glob_plain_tests)
    cmake_parse_arguments(G "" "" "LIBS;LABELS" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tsan_*.cpp)
    foreach(source ${tests})
        get_filename_component(name ${source} NAME_WE)
        quorlin_add_test(${name} SOURCES ${source} LIBS ${G_LIBS} LABELS tsan ${G_LABELS})
    endforeach()
endfunction()

# quorlin_add_command_test(NAME COMMAND ...): a test of a script or program that is no
# test executable of its own, run like the others in a home of its own, after the real
# home's snapshot. Set its other properties with set_tests_properties.
function(quorlin_add_command_test name)
    add_test(NAME ${name} COMMAND ${QUORLIN_TEST_LAUNCHER} ${ARGN})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED real_home)
endfunction()
