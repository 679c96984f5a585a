add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(QUORLIN_WERROR)
    add_compile_options(-Werror)
endif()

if(QUORLIN_SANITIZE STREQUAL "address,undefined")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(QUORLIN_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT QUORLIN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QUORLIN_SANITIZE must be empty, 'address,undefined' or 'thread'")
endif()

include_directories(${PROJECT_SOURCE_DIR})

# The hardening Debian builds its packages with, in every build without sanitizers (the
# release build and the package): position-independent executables, a read-only
# relocation table bound at start (full RELRO), checked string and memory functions,
# stack protection and stack clash protection, and control-flow protection. The sanitizer
# builds keep what works with them (all but the checked functions, which need optimizing).
option(QUORLIN_HARDENING "Build hardened binaries" ON)
if(QUORLIN_HARDENING)
    include(CheckPIESupported)
    check_pie_supported()
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection)
    add_link_options(-Wl,-z,relro -Wl,-z,now)
    if(QUORLIN_SANITIZE STREQUAL "" AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
        add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
    endif()
endif()
