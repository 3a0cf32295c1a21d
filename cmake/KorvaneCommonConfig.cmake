# Compile settings every target of the project links.
# Warnings are errors in CI by default; a preset or -D may still say otherwise.
if(DEFINED ENV{CI})
    set(KORVANE_WERROR_DEFAULT ON)
else()
    set(KORVANE_WERROR_DEFAULT OFF)
endif()
option(KORVANE_WERROR "Treat warnings as errors" ${KORVANE_WERROR_DEFAULT})

add_library(korvane_common_cfg INTERFACE)
target_compile_features(korvane_common_cfg INTERFACE cxx_std_20)
target_compile_definitions(korvane_common_cfg INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_USE_QSTRINGBUILDER
    QT_DISABLE_DEPRECATED_BEFORE=0x060400)
target_compile_options(korvane_common_cfg INTERFACE
    "$<$<CXX_COMPILER_ID:GNU,Clang>:-Wall;-Wextra;-Wpedantic;-Wnon-virtual-dtor;-Woverloaded-virtual>"
    "$<$<CXX_COMPILER_ID:MSVC>:/W4;/utf-8;/permissive->")
if(KORVANE_WERROR)
    target_compile_options(korvane_common_cfg INTERFACE
        "$<$<CXX_COMPILER_ID:GNU,Clang>:-Werror>"
        "$<$<CXX_COMPILER_ID:MSVC>:/WX>")
endif()
