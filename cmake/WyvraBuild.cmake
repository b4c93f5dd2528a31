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
# lld 15 also packs the program's relative relocations (DT_RELR, which glibc 2.36 reads), so a start
# reads about 300 KB fewer of them.
find_program(WYVRA_LLD15 ld.lld-15)
if(WYVRA_LLD15)
  get_filename_component(WYVRA_LLD15 "${WYVRA_LLD15}" REALPATH)
  get_filename_component(WYVRA_LLD15_DIR "${WYVRA_LLD15}" DIRECTORY)
endif()
find_program(WYVRA_LLD ld.lld)

# Places the code that a start runs (the functions listed in `order_file`, one mangled name a line,
# written by scripts/startup-order) together at the front of the program, so a start touches about
# a megabyte of program text rather than pages all over it. The `libraries` it is built from put
# each function in a section of its own, so that the linker can move them one by one. Needs lld
# (mold has no symbol ordering); without it the program links as before. A name that no longer
# exists is skipped.
function(wyvra_startup_order target order_file)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  if(NOT (WYVRA_LLD OR WYVRA_LLD15_DIR) OR NOT EXISTS "${order_file}")
    return()
  endif()
  foreach(library IN LISTS ARG_LIBRARIES)
    target_compile_options(${library} PRIVATE -ffunction-sections)
  endforeach()
  target_link_options(${target} PRIVATE -fuse-ld=lld "LINKER:--symbol-ordering-file=${order_file}"
                      "LINKER:--no-warn-symbol-ordering")
  if(WYVRA_LLD15_DIR)
    target_link_options(${target} PRIVATE "-B${WYVRA_LLD15_DIR}" "LINKER:-z,pack-relative-relocs")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${order_file}")
endfunction()

# Unity builds: the .cpp files of one folder are compiled together in batches, which saves parsing
# the same headers again for every file. Names in anonymous namespaces (and static functions) must
# therefore differ between the .cpp files of one folder.
option(WYVRA_UNITY_BUILD "Compile the sources of each folder in batches" ON)
set(WYVRA_UNITY_BATCH_SIZE 8 CACHE STRING "How many .cpp files of one folder are compiled together")

# The Qt precompiled header is compiled once for the whole build and every target reuses it: one
# per target cost 120 MB of disk and several compiler-seconds each, for 45 identical copies.
# Loadable modules are compiled with hidden visibility and get a second one of their own.
function(wyvra_precompiled_header_holder holder)
  if(TARGET ${holder})
    return()
  endif()
  set(source "${PROJECT_BINARY_DIR}/generated/${holder}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "/* Generated: only carries the shared precompiled header. */\n")
  add_library(${holder} OBJECT "${source}")
  target_link_libraries(${holder} PRIVATE Qt6::Core)
  target_compile_options(${holder} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  target_compile_definitions(${holder} PRIVATE QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING)
  set_target_properties(${holder} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(holder MATCHES "_module$")
    set_target_properties(${holder} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
  set(headers
    <QtCore/QByteArray> <QtCore/QString> <QtCore/QStringList> <QtCore/QVariant>
    <QtCore/QDateTime> <QtCore/QObject> <QtCore/QDebug>
    <memory> <optional> <functional> <vector> <string>)
  target_precompile_headers(${holder} PRIVATE ${headers})
  # GCC writes a different .gch on every build, so ccache would never reuse an object compiled with
  # it in another build folder (CI's clean clone, a second checkout). With CCACHE_PCH_EXTSUM set
  # (scripts/build), ccache hashes this .sum instead: what the header is made of, which is what
  # decides its meaning.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  get_directory_property(options DIRECTORY "${PROJECT_SOURCE_DIR}" COMPILE_OPTIONS)
  get_directory_property(definitions DIRECTORY "${PROJECT_SOURCE_DIR}" COMPILE_DEFINITIONS)
  get_target_property(visibility ${holder} CXX_VISIBILITY_PRESET)
  file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${holder}.dir/cmake_pch.hxx.gch.sum"
       CONTENT "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} Qt ${Qt6_VERSION}
${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}} ${options} ${definitions} visibility=${visibility}
${headers}\n")
endfunction()

# Every library of ours: warnings on, the Qt precompiled header, sources found by folder.
function(wyvra_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "MODULE_LIBRARY")
    set(holder wyvra_pch_module)
  else()
    set(holder wyvra_pch)
  endif()
  wyvra_precompiled_header_holder(${holder})
  target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()

# Puts the target's .cpp files into unity batches of at most WYVRA_UNITY_BATCH_SIZE files, never
# mixing folders, so the rule above is about one folder only. Call it after every source is added.
# The batch files are written by us rather than by CMake's UNITY_BUILD: they include each source by
# its path below the project root, so they read the same in every checkout and ccache (with
# CCACHE_BASEDIR at the root) serves a clone in another folder from the same cache.
function(wyvra_unity_batches target)
  if(NOT WYVRA_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(groups)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    # A file that includes its own moc output stays alone: moc must see it as a source.
    file(STRINGS "${path}" own_moc REGEX "#include \"[^\"]*\\.moc\"" LIMIT_COUNT 1)
    if(own_moc)
      continue()
    endif()
    get_filename_component(dir "${path}" DIRECTORY)
    string(MAKE_C_IDENTIFIER "${dir}" key)
    if(NOT DEFINED count_${key})
      set(count_${key} 0)
    endif()
    math(EXPR batch "${count_${key}} / ${WYVRA_UNITY_BATCH_SIZE}")
    math(EXPR count_${key} "${count_${key}} + 1")
    file(RELATIVE_PATH relative_dir "${PROJECT_SOURCE_DIR}" "${dir}")
    file(RELATIVE_PATH relative_file "${PROJECT_SOURCE_DIR}" "${path}")
    string(MAKE_C_IDENTIFIER "${relative_dir}_${batch}" group)
    if(NOT group IN_LIST groups)
      list(APPEND groups ${group})
      set(content_${group} "/* Generated: one unity batch of ${target}. */\n")
    endif()
    string(APPEND content_${group} "#include \"${relative_file}\"\n")
    set_source_files_properties("${path}" TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  endforeach()
  foreach(group IN LISTS groups)
    set(batch_file "${binary_dir}/${target}_unity/${group}.cpp")
    # Written only when it changes, so a new configure run rebuilds nothing.
    file(CONFIGURE OUTPUT "${batch_file}" CONTENT "${content_${group}}")
    target_sources(${target} PRIVATE "${batch_file}")
    set_source_files_properties("${batch_file}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_AUTOMOC ON SKIP_AUTOUIC ON)
  endforeach()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  # Joined, a .cpp file is a header to GCC, which then warns about its own anonymous-namespace
  # types inside coroutine frames; that warning is about real headers only.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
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
  wyvra_unity_batches(${target})
endfunction()

# Installs a program stripped: its debug info (when the build has any) goes to .debug/ beside it,
# where gdb finds it through the program's debug link.
function(wyvra_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(CODE "
    set(WYVRA_INSTALLED_PROGRAM \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\")
    set(WYVRA_OBJCOPY \"${CMAKE_OBJCOPY}\")
    set(WYVRA_READELF \"${CMAKE_READELF}\")
    set(WYVRA_STRIP \"${CMAKE_STRIP}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/StripInstalled.cmake\")")
endfunction()

# A part of the program loaded on first use (see platform/modules/ProgramModule.h): `<target>.so`
# in the program folder, beside the program, installed and updated with it. It exports only its
# entries and must resolve every other symbol from its own code and its libraries.
function(wyvra_add_module target)
  add_library(${target} MODULE ${ARGN})
  wyvra_target_defaults(${target})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${WYVRA_PROGRAM_DIR}
                        POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
  wyvra_install_program(${target})
endfunction()
