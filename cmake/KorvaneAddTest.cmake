# korvane_add_test(<name> SOURCES <files...> LIBS <targets...> [FIXTURES <fixtures...>] [LABELS <labels...>])
# One QtTest executable per test class, registered with ctest and run offscreen.
function(korvane_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;FIXTURES;LABELS;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE korvane_common_cfg Qt6::Test ${ARG_LIBS})
    target_compile_definitions(${name} PRIVATE
        KORVANE_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/client/tests/data"
        KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        KORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENVIRONMENT}"
        TIMEOUT 300)
    if(ARG_FIXTURES)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${ARG_FIXTURES}")
    endif()
    if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
endfunction()
