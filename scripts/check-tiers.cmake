# Fails when a source file of the program includes a folder outside its tier, or when
# a folder that links Qt Core only includes a header of a widget-side Qt module.
#
#   cmake -DSOURCE_DIR=<tree> [-DQT_GUI_DIRS=<dir;dir...>] -P scripts/check-tiers.cmake
#
# QT_GUI_DIRS are the include folders of the Qt modules that the Core-only folders must
# not use (QtGui, QtWidgets, ...); without them only the folder tiers are checked.
# The tiers follow the libraries' link dependencies (each folder's CMakeLists.txt); the
# README's source map shows the same table. Tests are not checked: they may include any
# tier.
cmake_minimum_required(VERSION 3.25)

# Folder -> the folders its files may include (a file belongs to the deepest folder
# listed that holds it).
set(TIERS
  "platform/gui:platform platform/gui"
  "platform:platform"
  "core:platform core"
  "comm:platform core comm"
  "db:platform core db"
  "gui:platform platform/gui core gui"
  "config:platform platform/gui core comm gui config"
  "scheme:platform platform/gui core comm gui scheme"
  "shell:platform platform/gui core comm gui config scheme shell")
# Folders whose libraries link Qt Core and no widget-side module.
set(CORE_ONLY platform core comm db)
# Top folders that hold no program source.
set(NOT_PROGRAM tests cmake docs lang report scripts)

if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "check-tiers: SOURCE_DIR is not a folder: '${SOURCE_DIR}'")
endif()

set(_folders)
foreach(t ${TIERS})
  string(FIND "${t}" ":" _c)
  string(SUBSTRING "${t}" 0 ${_c} _f)
  math(EXPR _c "${_c} + 1")
  string(SUBSTRING "${t}" ${_c} -1 _allowed)
  string(REPLACE " " ";" _allowed "${_allowed}")
  list(APPEND _folders ${_f})
  set(_allowed_${_f} ${_allowed})
endforeach()

# Names of the headers the Core-only folders must not include.
set(_gui_names)
foreach(d ${QT_GUI_DIRS})
  if(NOT IS_DIRECTORY "${d}")
    message(FATAL_ERROR "check-tiers: no Qt include folder '${d}'")
  endif()
  file(GLOB _n LIST_DIRECTORIES false RELATIVE "${d}" "${d}/Q*")
  list(APPEND _gui_names ${_n})
endforeach()

set(_faults)

# A folder with sources but no tier would go unchecked.
file(GLOB _tops LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(top ${_tops})
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${top}" OR NOT EXISTS "${SOURCE_DIR}/${top}/CMakeLists.txt"
     OR top IN_LIST NOT_PROGRAM OR top IN_LIST _folders)
    continue()
  endif()
  file(GLOB_RECURSE _src "${SOURCE_DIR}/${top}/*.cpp" "${SOURCE_DIR}/${top}/*.h")
  if(_src)
    list(GET _src 0 _first)
    file(RELATIVE_PATH _first "${SOURCE_DIR}" "${_first}")
    list(APPEND _faults "${_first}: ${top}/ is a folder of sources without a tier (add it here and to the README's source map)")
  endif()
endforeach()

set(_checked 0)
# The deepest folder with a tier that PATH lies in (platform/gui, not platform); empty if none.
function(deepest_tier path out)
  set(_found "")
  foreach(f ${_folders})
    string(LENGTH "${f}" _len)
    string(LENGTH "${_found}" _foundLen)
    string(FIND "${path}" "${f}/" _at)
    if(_at EQUAL 0 AND _len GREATER _foundLen)
      set(_found ${f})
    endif()
  endforeach()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

foreach(folder ${_folders})
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${folder}")
    continue()
  endif()
  file(GLOB_RECURSE _files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
  foreach(file ${_files})
    # The file belongs to the deepest folder with a tier.
    deepest_tier("${file}" _own)
    if(NOT _own STREQUAL folder)
      continue()
    endif()
    math(EXPR _checked "${_checked} + 1")
    file(STRINGS "${SOURCE_DIR}/${file}" _lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS _lines)
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(_inc "${CMAKE_MATCH_1}")
        if(_inc MATCHES "(^|/)\\.\\./")
          list(APPEND _faults "${file}: #include \"${_inc}\": name the folder from the source root")
          continue()
        endif()
        # The tier of the included file.
        deepest_tier("${_inc}" _target)
        if(_target AND NOT _target IN_LIST _allowed_${_own})
          string(REPLACE ";" ", " _may "${_allowed_${_own}}")
          list(APPEND _faults "${file}: #include \"${_inc}\" breaks the tiers (${_own}/ may include ${_may})")
        elseif(NOT _target AND _inc MATCHES "^tests/")
          list(APPEND _faults "${file}: #include \"${_inc}\": the program includes no test code")
        endif()
      elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
        set(_inc "${CMAKE_MATCH_1}")
        if(_own IN_LIST CORE_ONLY AND (_inc MATCHES "^Qt(Gui|Widgets|Charts|PrintSupport|Multimedia|OpenGL)[A-Za-z]*/"
                          OR _inc IN_LIST _gui_names))
          list(APPEND _faults "${file}: #include <${_inc}>: ${_own}/ uses Qt Core only")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(_checked EQUAL 0)
  message(FATAL_ERROR "check-tiers: no source file found under '${SOURCE_DIR}'")
endif()
if(_faults)
  list(LENGTH _faults _n)
  string(REPLACE ";" "\n  " _text "${_faults}")
  message(FATAL_ERROR "check-tiers: ${_n} fault(s) against the tiers:\n  ${_text}")
endif()
message(STATUS "check-tiers: ${_checked} files keep to their tiers")
