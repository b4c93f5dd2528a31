# Build speed: ccache and mold when the machine has them.
find_program(WYVRA_CCACHE ccache)
if(WYVRA_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${WYVRA_CCACHE}")
  # Lets ccache cache files built with the precompiled header (it also needs
  # sloppiness=pch_defines,time_macros in its configuration).
  add_compile_options(-fpch-preprocess)
endif()
find_program(WYVRA_MOLD mold)
if(WYVRA_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# Every library of ours: warnings on, the Qt precompiled header, sources found by folder.
function(wyvra_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING)
  target_precompile_headers(${target} PRIVATE
    <QtCore/QByteArray> <QtCore/QString> <QtCore/QStringList> <QtCore/QVariant>
    <QtCore/QDateTime> <QtCore/QObject> <QtCore/QDebug>
    <memory> <optional> <functional> <vector> <string>)
endfunction()

# A library made of every source below the given folders (headers included, for IDEs and moc).
function(wyvra_add_library target)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
    list(APPEND sources ${found})
  endforeach()
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  add_library(${target} STATIC ${sources})
  wyvra_target_defaults(${target})
endfunction()
