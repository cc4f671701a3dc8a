# One interface target carries the language standard, warnings and Qt strictness for
# every target of the project.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_AUTOMOC ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
# Nothing leaks across .so borders but what the shared libraries export (qm_add_shared_library).
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Every program file finds the shared libraries beside itself, in the build tree as installed.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_INSTALL_RPATH "$ORIGIN")

option(QM_WERROR "Treat warnings as errors" OFF)

find_program(QM_CCACHE ccache)
if(QM_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${QM_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QM_CCACHE})
endif()

add_library(qm_options INTERFACE)
target_compile_options(qm_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(QM_WERROR)
  target_compile_options(qm_options INTERFACE -Werror)
endif()
# The version every program file carries: the project's version with a fourth part.
set(QM_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
target_compile_definitions(qm_options INTERFACE
  QM_VERSION_TEXT="${QM_VERSION_TEXT}"
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_NO_FOREACH QT_USE_QSTRINGBUILDER
  QT_DISABLE_DEPRECATED_BEFORE=0x060400)

# A module library: Pane<N>.so beside the executable, exporting LoadFrame only.
function(qm_add_module name)
  add_library(${name} MODULE ${ARGN} ${PROJECT_SOURCE_DIR}/common/version/VersionMarker.cpp)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  target_link_libraries(${name} PRIVATE qm_ui qm_options)
endfunction()

# A library the shell, the pages and the tools share: <output>.so beside the executable, one copy
# per process, so its state (session record, open databases, notifier) is one per process too.
# Its own symbols are exported; it carries the version marker like every program file.
function(qm_add_shared_library name output)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${output} CXX_VISIBILITY_PRESET default)
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  target_link_libraries(${name} PRIVATE qm_options)
  get_target_property(sources ${name} SOURCES)
  if(NOT "${PROJECT_SOURCE_DIR}/common/version/VersionMarker.cpp" IN_LIST sources)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/common/version/VersionMarker.cpp)
  endif()
endfunction()
