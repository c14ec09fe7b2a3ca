cmake_minimum_required(VERSION 3.25)
# Calls go downward only. Every source of a layer may include the layers
# listed for it and nothing above; the core and the command line include no Qt.
# Run as: cmake -DSOURCE_DIR=<src> -P check_layers.cmake

set(_core transport config protocol session)
set(allowed_transport transport)
set(allowed_config config transport)
set(allowed_protocol protocol config transport)
set(allowed_session session ${allowed_protocol})
set(allowed_cli cli ${_core})
set(allowed_widgets widgets ${_core})
set(allowed_dialogs dialogs widgets ${_core})
set(allowed_monitor monitor dialogs widgets ${_core})
set(allowed_app app monitor dialogs widgets ${_core})
set(_layers transport config protocol session cli widgets dialogs monitor app)
# Headers that depend on nothing of the project, which any layer may include.
set(_anywhere protocol/byte_order.h)
set(_qt_free ${_core} cli)

set(_faults "")
foreach(_layer IN LISTS _layers)
  file(GLOB_RECURSE _files "${SOURCE_DIR}/${_layer}/*.h" "${SOURCE_DIR}/${_layer}/*.cpp")
  foreach(_file IN LISTS _files)
    file(STRINGS "${_file}" _includes REGEX "^[ \t]*#[ \t]*include")
    foreach(_line IN LISTS _includes)
      if(_line MATCHES "#[ \t]*include[ \t]*\"(([a-z_]+)/[^\"]*)\"")
        set(_header "${CMAKE_MATCH_1}")
        set(_target "${CMAKE_MATCH_2}")
        if(_target IN_LIST _layers AND NOT _target IN_LIST allowed_${_layer}
           AND NOT _header IN_LIST _anywhere)
          string(APPEND _faults "\n  ${_file}: ${_layer}/ must not include ${_target}/ (${_line})")
        endif()
      endif()
      if(_layer IN_LIST _qt_free AND _line MATCHES "#[ \t]*include[ \t]*[<\"](Q|qt)")
        string(APPEND _faults "\n  ${_file}: ${_layer}/ must not include Qt (${_line})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_faults)
  message(FATAL_ERROR "Include direction violated:${_faults}")
endif()
