# Runs scripts/check-tiers.cmake over a made-up tree: every faulty file must be named,
# no sound one; the tree without its faulty files must pass.
#   cmake -DCHECK=<check-tiers.cmake> -DWORK=<scratch folder> -P include_tiers_test.cmake
cmake_minimum_required(VERSION 3.25)

# file | its lines, separated by ~ | whether the check must name it
set(CASES
  "core/Up.cpp|#include \"shell/BaseForm.h\"|fault"
  "gui/Across.cpp|#include \"comm/Session.h\"|fault"
  "scheme/Side.h|#include \"config/PanelKit.h\"|fault"
  "db/Tool.cpp|#include \"comm/Session.h\"|fault"
  "platform/Box.cpp|#include \"platform/gui/WidgetMessageBox.h\"|fault"
  "core/Relative.cpp|#include \"../shell/BaseForm.h\"|fault"
  "config/Fake.cpp|#include \"tests/support/Waiting.h\"|fault"
  "comm/Widget.cpp|#include <QWidget>|fault"
  "comm/Prefixed.h|  #  include <QtGui/QColor>|fault"
  "platform/Paint.cpp|#include <QColor>|fault"
  "extra/Loose.cpp|static int loose|fault"
  "core/Fine.cpp|#include \"platform/IniFile.h\"~#include \"core/Db.h\"~#include <QString>~#include \"Fine.moc\"|sound"
  "comm/Fine.h|#include \"core/Db.h\"~#include <QTimer>|sound"
  "platform/gui/Box.cpp|#include \"platform/IniFile.h\"~#include <QWidget>|sound"
  "gui/Fine.cpp|#include \"platform/gui/WidgetMessageBox.h\"~#include <QColor>|sound"
  "shell/Top.cpp|#include \"config/PanelKit.h\"~#include \"scheme/SchemeFrame.h\"~#include \"comm/Session.h\"~#include <QWidget>|sound"
  "tests/core/Any.cpp|#include \"shell/BaseForm.h\"|sound")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/qt/QtGui" "${WORK}/qt/QtWidgets")
file(TOUCH "${WORK}/qt/QtGui/QColor" "${WORK}/qt/QtWidgets/QWidget")
set(_qt "${WORK}/qt/QtGui;${WORK}/qt/QtWidgets")

function(write_tree root with_faults)
  file(REMOVE_RECURSE "${root}")
  foreach(c ${CASES})
    string(REPLACE "|" ";" c "${c}")
    list(GET c 0 path)
    list(GET c 1 lines)
    list(GET c 2 kind)
    if(kind STREQUAL "fault" AND NOT with_faults)
      continue()
    endif()
    string(REPLACE "~" "\n" lines "${lines}")
    file(WRITE "${root}/${path}" "${lines}\n")
    string(REGEX REPLACE "/.*" "" top "${path}")
    file(TOUCH "${root}/${top}/CMakeLists.txt")
  endforeach()
endfunction()

write_tree("${WORK}/faulty" TRUE)
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK}/faulty "-DQT_GUI_DIRS=${_qt}" -P ${CHECK}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(out "${out}${err}")
set(_failed)
if(rc EQUAL 0)
  list(APPEND _failed "the faulty tree passed")
endif()
foreach(c ${CASES})
  string(REPLACE "|" ";" c "${c}")
  list(GET c 0 path)
  list(GET c 2 kind)
  string(FIND "${out}" "${path}" at)
  if(kind STREQUAL "fault" AND at EQUAL -1)
    list(APPEND _failed "not named: ${path}")
  elseif(kind STREQUAL "sound" AND NOT at EQUAL -1)
    list(APPEND _failed "named though sound: ${path}")
  endif()
endforeach()

write_tree("${WORK}/sound" FALSE)
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK}/sound "-DQT_GUI_DIRS=${_qt}" -P ${CHECK}
  RESULT_VARIABLE rc2 OUTPUT_VARIABLE out2 ERROR_VARIABLE err2)
if(NOT rc2 EQUAL 0)
  list(APPEND _failed "the sound tree failed:\n${out2}${err2}")
endif()

if(_failed)
  string(REPLACE ";" "\n  " _failed "${_failed}")
  message(FATAL_ERROR "include tiers check:\n  ${_failed}\nits output on the faulty tree:\n${out}")
endif()
message(STATUS "include tiers check: every fault named, the sound tree passes")
