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

# The tests of each *_test.cpp file of a tests/ folder: a CTest entry named <folder>_<file>.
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
  # One program per test source, or (ZARVI_TEST_BATCH > 1) batches of sources compiled as one:
  # a test source spent most of its compile on the templates and inline code of the headers
  # it shares with the others. Sources whose tests start threads (ZARVI_THREADED_TESTS)
  # are batched apart, so that the thread sanitizer's build compiles only those.
  # Those that load the embedded engine are batched apart too: the others run with the leak
  # checker, which the engine's presence in a process rules out.
  # A namespace a source opens to all its lines would open to its batch-mates' too: sources
  # are batched only with those that open the same ones.
  set(_groups)
  foreach(t ${_tests})
    get_filename_component(_n ${t} NAME_WE)
    if(${folder}_${_n} IN_LIST ZARVI_THREADED_TESTS)
      set(_group threads)
    else()
      set(_group plain)
    endif()
    if(_n MATCHES "_fb_test$")
      string(APPEND _group _fb)
    endif()
    if(ZARVI_TEST_BATCH GREATER 1)
      file(STRINGS ${t} _using REGEX "^using namespace ")
      if(_using)
        string(REGEX REPLACE "using namespace |[\\; ]" "" _using "${_using}")
        string(MAKE_C_IDENTIFIER "${_using}" _using)
        string(APPEND _group _${_using})
      endif()
    endif()
    if(NOT _group IN_LIST _groups)
      list(APPEND _groups ${_group})
      set(_${_group})
    endif()
    list(APPEND _${_group} ${t})
  endforeach()
  foreach(_group ${_groups})
    set(_left ${_${_group}})
    set(_index 0)
    while(_left)
      if(ZARVI_TEST_BATCH GREATER 1)
        list(LENGTH _left _count)
        if(_count GREATER ZARVI_TEST_BATCH)
          list(SUBLIST _left 0 ${ZARVI_TEST_BATCH} _batch)
          list(SUBLIST _left ${ZARVI_TEST_BATCH} -1 _left)
        else()
          set(_batch ${_left})
          set(_left)
        endif()
        math(EXPR _index "${_index} + 1")
        set(_target ${folder}_tests_${_group}_${_index})
      else()
        list(POP_FRONT _left _batch)
        get_filename_component(_n ${_batch} NAME_WE)
        set(_target ${folder}_${_n})
      endif()
      add_executable(${_target} ${_batch})
      if(ZARVI_TEST_BATCH GREATER 1)
        set_target_properties(${_target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
        # A test's fixture in an anonymous namespace is what each source does alone; in a batch
        # the compiler would warn of every one (the source is no longer the main file).
        target_compile_options(${_target} PRIVATE -Wno-subobject-linkage)
      endif()
      # Moc's step costs a second per program, and few tests declare classes of their own.
      set(_moc)
      foreach(t ${_batch})
        file(STRINGS ${t} _found REGEX "Q_OBJECT|Q_GADGET|\\.moc\"")
        list(APPEND _moc ${_found})
      endforeach()
      if(_moc)
        zarvi_refresh_autogen(${_target})
      else()
        set_target_properties(${_target} PROPERTIES AUTOMOC OFF)
      endif()
      target_link_libraries(${_target} PRIVATE ${_common})
      target_precompile_headers(${_target} REUSE_FROM ${_common})
      if(_group MATCHES "^threads")
        add_dependencies(zarvi_threaded_tests ${_target})
      endif()
      foreach(t ${_batch})
        get_filename_component(_n ${t} NAME_WE)
        zarvi_add_test(${folder}_${_n} ${_target} ${_n} "${ARG_ENV}")
      endforeach()
    endwhile()
  endforeach()
endfunction()

# A CTest entry for the tests of one source (<name>.cpp) of a test program.
function(zarvi_add_test name target source env)
  add_test(NAME ${name} COMMAND ${target})
  set_property(GLOBAL PROPERTY zarvi_test_program_${name} ${target})
  # A process that loads the embedded Firebird engine cannot run LeakSanitizer
  # (its tracer crashes at exit); such tests are named *_fb_test.cpp.
  # A frame's locals are checked after it returned too: work left running that still
  # writes into its caller's gone frame is caught.
  set(_uar "detect_stack_use_after_return=1")
  set(_asan "ASAN_OPTIONS=detect_leaks=1:${_uar}")
  if(source MATCHES "_fb_test$")
    # Each such test gets a lock folder of its own: the embedded engine's default
    # /tmp/firebird is shared by every process on the machine, and its global init
    # lock makes parallel test processes wait on each other for minutes.
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fblock)
    set(_asan "ASAN_OPTIONS=detect_leaks=0:${_uar};FIREBIRD_LOCK=${CMAKE_BINARY_DIR}/fblock/${name}")
  endif()
  # The offscreen platform's own screen is 800 x 600, where windows are now made smaller
  # to fit: the tests run on a desktop's screen unless they ask for another
  # (zarvi_tests_on_screens).
  set(_desktop ${CMAKE_BINARY_DIR}/screens/desktop.json)
  if(NOT EXISTS ${_desktop})
    file(WRITE ${_desktop}
         "{\"screens\": [{\"name\": \"screen\", \"x\": 0, \"y\": 0, \"width\": 1920, \"height\": 1200, \"logicalDpi\": 96}]}\n")
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen:configfile=${_desktop};TZ=UTC;LC_ALL=C.UTF-8;LANG=C.UTF-8;${_asan};ZARVI_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZARVI_BUILD_DIR=${CMAKE_BINARY_DIR};ZARVI_TEST_SOURCE=${source}.cpp;${env}"
    TIMEOUT ${ZARVI_TEST_TIMEOUT})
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
    get_property(_program GLOBAL PROPERTY zarvi_test_program_${t})
    add_test(NAME ${t}_in_${_suffix} COMMAND ${_program})
    set_tests_properties(${t}_in_${_suffix} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT ${ZARVI_TEST_TIMEOUT})
  endforeach()
endfunction()

# Runs tests on screens of the given sizes ("800x600"), through the offscreen platform's
# screen configuration: the first size becomes the test's own screen, each further one a
# registration of its own (named <test>_at_<size>). The test reads the size it was given
# from ZARVI_TEST_SCREEN. Call it after zarvi_tests of the same folder.
function(zarvi_tests_on_screens)
  cmake_parse_arguments(ARG "" "" "TESTS;SIZES" ${ARGN})
  foreach(t ${ARG_TESTS})
    # Each registration starts from the environment zarvi_tests gave the test.
    get_test_property(${t} ENVIRONMENT _plain)
    get_property(_program GLOBAL PROPERTY zarvi_test_program_${t})
    set(_first TRUE)
    foreach(_size ${ARG_SIZES})
      string(REPLACE "x" ";" _wh ${_size})
      list(GET _wh 0 _w)
      list(GET _wh 1 _h)
      set(_config ${CMAKE_BINARY_DIR}/screens/${_size}.json)
      file(WRITE ${_config}
           "{\"screens\": [{\"name\": \"screen\", \"x\": 0, \"y\": 0, \"width\": ${_w}, \"height\": ${_h}, \"logicalDpi\": 96}]}\n")
      string(REGEX REPLACE "QT_QPA_PLATFORM=[^;]*" "QT_QPA_PLATFORM=offscreen:configfile=${_config}" _env "${_plain}")
      list(APPEND _env "ZARVI_TEST_SCREEN=${_size}")
      if(_first)
        set_tests_properties(${t} PROPERTIES ENVIRONMENT "${_env}")
      else()
        # A lock folder of its own: the registrations may run at the same time.
        string(REPLACE "fblock/${t}" "fblock/${t}_at_${_size}" _env "${_env}")
        add_test(NAME ${t}_at_${_size} COMMAND ${_program})
        set_tests_properties(${t}_at_${_size} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT ${ZARVI_TEST_TIMEOUT})
      endif()
      set(_first FALSE)
    endforeach()
  endforeach()
endfunction()
