# quorlin_qt_library(NAME [CORE] LIBS...): a static library of every .cpp/.h/.ui in DIR
# (not recursive), linked to Qt and to the given libraries. CORE: Qt Core only (the layers
# below the widgets), else Core, Gui and Widgets.
function(quorlin_qt_library name)
    cmake_parse_arguments(L "CORE" "" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui
        ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    if(NOT sources)
        set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    endif()
    add_library(${name} STATIC ${sources})
    if(L_CORE)
        target_link_libraries(${name} PUBLIC Qt5::Core ${L_LIBS})
    else()
        target_link_libraries(${name} PUBLIC Qt5::Core Qt5::Gui Qt5::Widgets ${L_LIBS})
    endif()
endfunction()

# quorlin_require_no_widgets(TARGET...): stops the configure when one of the targets
# links a Qt module that draws, directly or through any library it links, so the device
# model, the engine and the transactions stay usable without a display.
function(quorlin_require_no_widgets)
    set(forbidden Qt5::Gui Qt5::Widgets Qt5::Svg Qt5::Help Qt5::OpenGL Qt5::PrintSupport)
    foreach(top ${ARGN})
        set(pending ${top})
        set(seen "")
        while(pending)
            list(POP_FRONT pending item)
            # Private links of a static library are kept as $<LINK_ONLY:...>.
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
            if(item IN_LIST seen)
                continue()
            endif()
            list(APPEND seen ${item})
            if(item IN_LIST forbidden)
                message(FATAL_ERROR "${top} must not link ${item} (a GUI module); "
                                    "it links, directly or through others: ${seen}")
            endif()
            if(NOT TARGET ${item})
                continue()
            endif()
            get_target_property(imported ${item} IMPORTED)
            if(NOT imported)
                get_target_property(links ${item} LINK_LIBRARIES)
                if(links)
                    list(APPEND pending ${links})
                endif()
            endif()
            get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
            if(links)
                list(APPEND pending ${links})
            endif()
        endwhile()
    endforeach()
endfunction()
