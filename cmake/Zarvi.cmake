# Moc runs again when a target's globbed source list changes: without this, a header
# with Q_OBJECT added by a re-glob is not seen until the build folder is wiped.
function(zarvi_refresh_autogen target)
  get_target_property(_sources ${target} SOURCES)
  set(_list ${CMAKE_CURRENT_BINARY_DIR}/${target}.sources)
  set(_old "")
  if(EXISTS ${_list})
    file(READ ${_list} _old)
  endif()
  if(NOT _old STREQUAL "${_sources}")
    file(WRITE ${_list} "${_sources}")
    # The moc step's stamp: removing it makes the build run moc over the new list.
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()

# One library per folder (static, or shared in the test builds); its sources are the folder's .cpp files so that
# adding a unit needs no edit of a shared list.
function(zarvi_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER _src INCLUDE REGEX "\\.cpp$")
  if(_src)
    file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(${name} ${ZARVI_LIB_KIND} ${_all})
    zarvi_refresh_autogen(${name})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  else()
    # A folder without units yet still gives its dependants the right links.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# One test executable per *_test.cpp file of a tests/ folder.
function(zarvi_tests folder)
  cmake_parse_arguments(ARG "GUI" "" "LIBS;ENV" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(ARG_GUI)
    set(_main ${CMAKE_SOURCE_DIR}/tests/support/main/gui_main.cpp)
  else()
    set(_main ${CMAKE_SOURCE_DIR}/tests/support/main/core_main.cpp)
  endif()
  file(GLOB _helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_support.cpp)
  # The main and the folder's helpers are compiled once for all its test programs.
  set(_common ${folder}_testcommon)
  add_library(${_common} OBJECT ${_helpers} ${_main})
  zarvi_refresh_autogen(${_common})
  target_link_libraries(${_common} PUBLIC ${ARG_LIBS} zarvi_testsupport GTest::gtest GTest::gmock)
  if(ARG_GUI)
    target_link_libraries(${_common} PUBLIC Qt6::Widgets)
  endif()
  # Parsing Qt's and the test framework's headers was most of each test source's compile:
  # they are compiled once per folder into a precompiled header that every test program of
  # the folder reuses (same flags: each links the folder's common library alone).
  set(_pch <gtest/gtest.h> <gmock/gmock.h> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile>
    <QFileInfo> <QString> <QTimer> <QVariant> <functional> <memory> <string> <vector>)
  if(ARG_GUI)
    list(APPEND _pch <QApplication> <QTest> <QAction> <QCheckBox> <QComboBox> <QLabel> <QLineEdit>
      <QListWidget> <QMenu> <QPlainTextEdit> <QPushButton> <QSpinBox> <QTabWidget> <QToolButton>
      <QTreeWidget>)
  endif()
  target_precompile_headers(${_common} PRIVATE ${_pch})
  foreach(t ${_tests})
    get_filename_component(_n ${t} NAME_WE)
    set(_target ${folder}_${_n})
    add_executable(${_target} ${t})
    # Moc's step costs a second per program, and few tests declare classes of their own.
    file(STRINGS ${t} _moc REGEX "Q_OBJECT|Q_GADGET|\\.moc\"")
    if(_moc)
      zarvi_refresh_autogen(${_target})
    else()
      set_target_properties(${_target} PROPERTIES AUTOMOC OFF)
    endif()
    target_link_libraries(${_target} PRIVATE ${_common})
    target_precompile_headers(${_target} REUSE_FROM ${_common})
    add_test(NAME ${_target} COMMAND ${_target})
    # A process that loads the embedded Firebird engine cannot run LeakSanitizer
    # (its tracer crashes at exit); such tests are named *_fb_test.cpp.
    # A frame's locals are checked after it returned too: work left running that still
    # writes into its caller's gone frame is caught.
    set(_uar "detect_stack_use_after_return=1")
    set(_asan "ASAN_OPTIONS=detect_leaks=1:${_uar}")
    if(_n MATCHES "_fb_test$")
      # Each such test gets a lock folder of its own: the embedded engine's default
      # /tmp/firebird is shared by every process on the machine, and its global init
      # lock makes parallel test processes wait on each other for minutes.
      file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fblock)
      set(_asan "ASAN_OPTIONS=detect_leaks=0:${_uar};FIREBIRD_LOCK=${CMAKE_BINARY_DIR}/fblock/${_target}")
    endif()
    set_tests_properties(${_target} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=UTC;LC_ALL=C.UTF-8;LANG=C.UTF-8;${_asan};ZARVI_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZARVI_BUILD_DIR=${CMAKE_BINARY_DIR};${ARG_ENV}"
      TIMEOUT ${ZARVI_TEST_TIMEOUT})
  endforeach()
endfunction()

# Registers tests of a folder once more, run in a time zone with daylight saving (named
# <test>_in_<zone>): time handling meets a local time with a skipped and a repeated hour,
# not only UTC. Call it after zarvi_tests of the same folder.
function(zarvi_tests_in_zone zone)
  string(MAKE_C_IDENTIFIER "${zone}" _suffix)
  foreach(t ${ARGN})
    get_test_property(${t} ENVIRONMENT _env)
    string(REPLACE "TZ=UTC" "TZ=${zone}" _env "${_env}")
    # A lock folder of its own: the two registrations may run at the same time.
    string(REPLACE "fblock/${t}" "fblock/${t}_in_${_suffix}" _env "${_env}")
    add_test(NAME ${t}_in_${_suffix} COMMAND ${t})
    set_tests_properties(${t}_in_${_suffix} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT ${ZARVI_TEST_TIMEOUT})
  endforeach()
endfunction()
