# The platform of a process (Win32 stand-in, kernel layer, PCI and PLX libraries, the virtual
# machine, the driver HLKDAQ) comes in one of two forms: the shared library qmbos, which clients,
# tools and the SDK library use, or the static libraries it is made of, which unit tests that
# build their own machine use. Both in one process would give two machines, two clocks, two
# handle tables and two debug sinks, and nothing would say so. The functions here keep the forms
# apart.

# qmb_mark_platform_static(<name>...): the static libraries that make up qmbos. Called before
# any module is added, so that every module's link is judged by the same list.
function(qmb_mark_platform_static)
  set_property(GLOBAL APPEND PROPERTY QMB_PLATFORM_STATIC ${ARGN})
endfunction()

# qmb_platform_static_parts(<out>): those of them that exist in this build.
function(qmb_platform_static_parts out)
  get_property(names GLOBAL PROPERTY QMB_PLATFORM_STATIC)
  set(parts)
  foreach(t IN LISTS names)
    if(TARGET ${t})
      list(APPEND parts ${t})
    endif()
  endforeach()
  set(${out} ${parts} PARENT_SCOPE)
endfunction()

function(_qmb_is_platform_static target out)
  get_property(names GLOBAL PROPERTY QMB_PLATFORM_STATIC)
  if(target IN_LIST names)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Target names in one link item: generator expressions that only wrap a target are opened,
# others dropped; the directory suffix CMake adds to items linked from another folder is cut.
# Sets <out> to the names and <whole_out> to those linked as whole archives.
function(_qmb_link_item_targets item out whole_out)
  set(names)
  set(whole)
  string(REGEX REPLACE "::@\\([^)]*\\)" "" item "${item}")
  if(item MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
    set(names ${CMAKE_MATCH_1})
  elseif(item MATCHES "^\\$<LINK_LIBRARY:([A-Z_]+),([^>]+)>$")
    string(REPLACE "," ";" names "${CMAKE_MATCH_2}")
    if(CMAKE_MATCH_1 STREQUAL "WHOLE_ARCHIVE")
      set(whole ${names})
    endif()
  elseif(NOT item MATCHES "\\$<" AND NOT item MATCHES "^-")
    set(names ${item})
  endif()
  set(${out} ${names} PARENT_SCOPE)
  set(${whole_out} ${whole} PARENT_SCOPE)
endfunction()

# _qmb_link_closure(<out> <whole_out> <item>...): every target the items bring into a process,
# with what shared libraries link privately (they are loaded too). qmbos is listed but not
# entered: what it is made of is the one copy.
function(_qmb_link_closure out whole_out)
  set(queue ${ARGN})
  set(seen)
  set(whole_all)
  while(queue)
    list(POP_FRONT queue item)
    _qmb_link_item_targets("${item}" names whole)
    list(APPEND whole_all ${whole})
    foreach(name IN LISTS names)
      if(NOT TARGET ${name})
        list(APPEND seen ${name}) # a plain library such as dl
        continue()
      endif()
      get_target_property(aliased ${name} ALIASED_TARGET)
      if(aliased)
        set(name ${aliased})
      endif()
      if(name IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${name})
      if(name STREQUAL "qmbos")
        continue()
      endif()
      get_target_property(imported ${name} IMPORTED)
      get_target_property(type ${name} TYPE)
      set(next)
      if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT imported)
        if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY" OR type STREQUAL "EXECUTABLE")
          get_target_property(next ${name} LINK_LIBRARIES)
        else()
          get_target_property(next ${name} INTERFACE_LINK_LIBRARIES)
        endif()
      else()
        get_target_property(next ${name} INTERFACE_LINK_LIBRARIES)
      endif()
      if(next)
        list(APPEND queue ${next})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
  set(${whole_out} ${whole_all} PARENT_SCOPE)
endfunction()

# qmb_check_link_rule(<target>): refuses (at configure time) a target whose process would hold
# both qmbos and one of the static libraries it is made of.
function(qmb_check_link_rule target)
  get_target_property(items ${target} LINK_LIBRARIES)
  if(NOT items)
    return()
  endif()
  _qmb_link_closure(closure whole ${items})
  if(NOT "qmbos" IN_LIST closure)
    return()
  endif()
  set(statics)
  foreach(t IN LISTS closure)
    _qmb_is_platform_static(${t} platform)
    if(platform)
      list(APPEND statics ${t})
    endif()
  endforeach()
  if(statics)
    list(JOIN statics ", " listed)
    message(FATAL_ERROR
      "${target} links libqmbos.so and the static platform libraries ${listed}: a process holds "
      "one platform. Link either qmbos or the static libraries (a test that builds its own machine).")
  endif()
endfunction()

# qmb_check_link_rule_everywhere(<dir>): the rule for every executable and shared library
# defined in <dir> and below.
function(qmb_check_link_rule_everywhere dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$" AND NOT t STREQUAL "qmbos")
      qmb_check_link_rule(${t})
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    qmb_check_link_rule_everywhere(${child})
  endforeach()
endfunction()

# Links the static libraries <libs> whole into <target> by their archive files, with the static
# libraries they depend on in one group; with SKIP_PLATFORM the platform's static libraries are
# left out (qmbos provides them). Archive files carry none of their dependencies, so the link
# rule sees only what is linked here.
function(_qmb_link_archives target skip_platform)
  _qmb_link_closure(closure whole ${ARGN})
  list(APPEND whole ${ARGN})
  set(archives)
  set(others)
  foreach(t IN LISTS closure)
    if(NOT TARGET ${t})
      if(t MATCHES "::")
        # An imported target of another folder: its libraries would silently go missing.
        message(FATAL_ERROR "${t} is not visible here; make it GLOBAL where it is imported")
      endif()
      list(APPEND others ${t})
      continue()
    endif()
    _qmb_is_platform_static(${t} platform)
    get_target_property(type ${t} TYPE)
    get_target_property(imported ${t} IMPORTED)
    if(t STREQUAL "qmbos" OR (platform AND skip_platform))
      continue()
    elseif(type STREQUAL "STATIC_LIBRARY" AND NOT imported)
      add_dependencies(${target} ${t})
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${t}>)
      if(t IN_LIST whole)
        list(APPEND archives "--whole-archive" "$<TARGET_FILE:${t}>" "--no-whole-archive")
      else()
        list(APPEND archives "$<TARGET_FILE:${t}>")
      endif()
    elseif(imported)
      list(APPEND others ${t})
    endif()
  endforeach()
  # One item, so that the archives stay in one group whatever order CMake gives the rest.
  list(JOIN archives "," joined)
  target_link_libraries(${target} PRIVATE "-Wl,--start-group,${joined},--end-group" ${others})
endfunction()

# qmb_link_os_parts(<target> <static library>...): builds qmbos of the platform's static libraries.
function(qmb_link_os_parts target)
  _qmb_link_archives(${target} FALSE ${ARGN})
endfunction()

# qmb_link_over_os(<target> LIBS <static library>...): links the static libraries whole into
# <target> (a shared library such as the SDK or FRAMIX, or a program) over libqmbos.so: their own
# code is linked in, the platform libraries among their dependencies are not, and qmbos provides
# them at run time. Libraries a dependency links as whole archives also go in whole.
function(qmb_link_over_os target)
  cmake_parse_arguments(L "" "" "LIBS" ${ARGN})
  _qmb_link_archives(${target} TRUE ${L_LIBS})
  target_link_libraries(${target} PRIVATE qmbos)
endfunction()
