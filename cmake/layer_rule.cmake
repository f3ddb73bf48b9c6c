# The layers point down: the virtual board stands in for hardware, so what it does must not come
# from the host code it is there to check. qmb_check_layer keeps a folder's targets from linking
# anything of this project outside the folders below it, and its files from including a header of
# one: a header-only helper (a test's, say) shows in no link. Libraries and headers from outside
# the project (imported targets, system libraries, <...> includes) are not judged. Uses
# _qmb_link_closure (link_rule.cmake).

# The top-level folder of the project that <target> is defined in.
function(_qmb_target_folder target out)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  string(REGEX REPLACE "/.*" "" top "${rel}")
  set(${out} ${top} PARENT_SCOPE)
endfunction()

function(_qmb_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    _qmb_targets_below(${child} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The "..." includes of the files under the top-level <folder> that name a header in another
# top-level folder of the project than the allowed ones (a fuzz target's source, *_fuzzer.cpp,
# may also name one in the fuzzer folders), as "file: header" lines in <out>.
function(_qmb_includes_above folder allowed fuzzer_allowed out)
  file(GLOB tops LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/*)
  file(GLOB_RECURSE files RELATIVE ${CMAKE_SOURCE_DIR}
    ${CMAKE_SOURCE_DIR}/${folder}/*.h ${CMAKE_SOURCE_DIR}/${folder}/*.c ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  set(above)
  foreach(f IN LISTS files)
    set(ok ${allowed})
    if(f MATCHES "_fuzzer\\.(c|cpp)$")
      list(APPEND ok ${fuzzer_allowed})
    endif()
    file(STRINGS ${CMAKE_SOURCE_DIR}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      string(REGEX REPLACE "/.*" "" top "${header}")
      if(top IN_LIST tops AND NOT top IN_LIST ok)
        list(APPEND above "${f}: ${header}")
      endif()
    endforeach()
  endforeach()
  set(${out} ${above} PARENT_SCOPE)
endfunction()

# qmb_check_layer(<folder> BELOW <folder>... [FUZZERS_ALSO <folder>...]): refuses (at configure
# time) a target defined in the top-level <folder> whose links bring in a target of this project
# from any folder but <folder> and the BELOW folders, and a file under <folder> that includes a
# header of another folder of the project (a fuzz target's source may also include the
# FUZZERS_ALSO folders'). Called after every module is added, so that every link is known.
function(qmb_check_layer folder)
  cmake_parse_arguments(L "" "" "BELOW;FUZZERS_ALSO" ${ARGN})
  set(allowed ${folder} ${L_BELOW})
  _qmb_includes_above(${folder} "${allowed}" "${L_FUZZERS_ALSO}" included)
  if(included)
    list(JOIN included "\n  " listed)
    list(JOIN L_BELOW "/, " below_listed)
    message(FATAL_ERROR
      "${folder}/ includes headers of the layers above it:\n  ${listed}\n${folder}/ stands on "
      "${below_listed}/ only. Move what it needs down, or keep a copy of its own.")
  endif()
  _qmb_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    _qmb_target_folder(${t} home)
    if(NOT home STREQUAL folder)
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(items ${t} INTERFACE_LINK_LIBRARIES)
    elseif(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      get_target_property(items ${t} LINK_LIBRARIES)
    else()
      get_target_property(items ${t} INTERFACE_LINK_LIBRARIES)
    endif()
    if(NOT items)
      continue()
    endif()
    _qmb_link_closure(closure whole ${items})
    set(above)
    foreach(dep IN LISTS closure)
      if(NOT TARGET ${dep})
        continue()
      endif()
      get_target_property(imported ${dep} IMPORTED)
      if(imported)
        continue()
      endif()
      _qmb_target_folder(${dep} dep_home)
      # Targets of the top-level list are the build's own (the test programs' main) and in no layer.
      if(NOT "${dep_home}" STREQUAL "" AND NOT dep_home IN_LIST allowed)
        list(APPEND above "${dep} (${dep_home}/)")
      endif()
    endforeach()
    if(above)
      list(JOIN above ", " listed)
      list(JOIN L_BELOW "/, " below_listed)
      message(FATAL_ERROR
        "${t} (${folder}/) links ${listed}: ${folder}/ stands on ${below_listed}/ only. Move what "
        "it needs down, or cut the link.")
    endif()
  endforeach()
endfunction()
