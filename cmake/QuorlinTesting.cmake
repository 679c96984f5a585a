# Environment every test runs in: sanitizers stop at their first report, Qt renders
# offscreen, and no test reads the user's settings.
set(QUORLIN_TEST_ENV
    "QT_QPA_PLATFORM=offscreen"
    "ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:verify_asan_link_order=0"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")

# quorlin_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [ENV ...] [TIMEOUT s] [COMMAND ...])
# COMMAND replaces the plain run of the executable (e.g. a wrapper); use $<TARGET_FILE:NAME>.
function(quorlin_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;COMMAND" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS})
    if(T_COMMAND)
        add_test(NAME ${name} COMMAND ${T_COMMAND})
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${QUORLIN_TEST_ENV};${T_ENV}"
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
            # that leak only on the full allocation stack, hence the slow unwinder.
            quorlin_add_test(${name} SOURCES ${source} LIBS ${G_LIBS} LABELS ${G_LABELS}
                ENV "ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:verify_asan_link_order=0:fast_unwind_on_malloc=0")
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
