# The SDK as a recorder maker gets it: the three libraries and the platform library under them
# with versioned names, the public headers of include/qmb, the board tools, their data and the
# firmware images, a pkg-config file per library and a CMake package (QMB::qmbapi, QMB::strevo,
# QMB::framix). Included by the top-level CMakeLists.txt once every module is added; everything
# here goes by target name, so modules may move without touching it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QMB_SDK_LIBRARIES qmbapi strevo framix)
set(QMB_OS_LIBRARY qmbos)
set(QMB_TOOLS scanvik panomar)
set(QMB_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QMB)
set(QMB_DATA_DIR ${CMAKE_INSTALL_DATADIR}/qmb)

# Include paths per target. A module's headers are named by their path from the repository root
# ("sdk/board/eeprom.h"): every target of the tree gets the root for its own sources, and a library
# passes it on only to what links it. The SDK's shared libraries pass on include/ alone, so a client
# that links them sees the public headers and nothing else, in the build tree as once installed.
# Targets listed in the property QMB_CLIENT (the example client) get nothing but what they link.
function(qmb_set_include_paths dir)
  set(root $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  set(public $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(client ${t} QMB_CLIENT)
    if(client OR type STREQUAL "UTILITY")
      continue()
    elseif(t IN_LIST QMB_SDK_LIBRARIES)
      target_include_directories(${t} PRIVATE ${root} PUBLIC ${public} $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    elseif(type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${t} INTERFACE ${root} ${public})
    elseif(type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
      target_include_directories(${t} PUBLIC ${root} ${public})
    else()
      target_include_directories(${t} PRIVATE ${root} ${public})
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    qmb_set_include_paths(${child})
  endforeach()
endfunction()
qmb_set_include_paths(${PROJECT_SOURCE_DIR})

# The fuzz build makes none of what is installed.
if(QMB_FUZZ)
  return()
endif()

# Versioned names: libqmbapi.so.1 -> libqmbapi.so.1.0.0; a client records the major version. An
# installed library finds the platform library beside it, an installed tool the libraries.
file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
foreach(t IN LISTS QMB_SDK_LIBRARIES QMB_OS_LIBRARY)
  set_target_properties(${t} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                                        INSTALL_RPATH "$ORIGIN")
endforeach()
set(installed_tools)
foreach(t IN LISTS QMB_TOOLS)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
    list(APPEND installed_tools ${t})
  endif()
endforeach()

install(TARGETS ${QMB_SDK_LIBRARIES} ${QMB_OS_LIBRARY} EXPORT QMBTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk NAMELINK_COMPONENT sdk
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qmb DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT sdk)
install(TARGETS ${installed_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
# The tools' data: the PCI name list Panomar and Scanvik read from their folder, the defaults an
# installer places in the Windows directory.
install(FILES ${PROJECT_SOURCE_DIR}/tools/data/QMBPCI.txt ${PROJECT_SOURCE_DIR}/tools/data/QMBDEF.ini
  DESTINATION ${QMB_DATA_DIR} COMPONENT tools)
# The firmware images travel inside libqmbapi.so, which registers them as its resources when it
# loads, so an installed library needs no file for them. They are installed as files too, for a
# site that names its own with the config keys DSPfile, FPGAfile and MPEGfile.
set(images ${QMB_TOKA_DSP_FILE})
foreach(name TOKA-FPGA TOKAS3-FPGA TOKAS3W-FPGA TOKAS9-FPGA TOKA-MPEG)
  list(APPEND images ${QMB_FIRMWARE_DIR}/${name}.bin)
endforeach()
install(FILES ${images} DESTINATION ${QMB_DATA_DIR}/firmware COMPONENT sdk)

# pkg-config: qmbapi.pc, strevo.pc, framix.pc, and qmbos.pc that the two over the platform
# require. The prefix follows the file, so an installed tree may be moved.
file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
set(QMB_PC_DESCRIPTION_qmbapi "Board SDK of the TOKA video capture and compression boards")
set(QMB_PC_DESCRIPTION_strevo "Recording store: reads and writes recordings without a board")
set(QMB_PC_DESCRIPTION_framix "Stream decoding of the boards' recordings")
set(QMB_PC_DESCRIPTION_qmbos "The process's platform under the board SDK: the virtual PC and its boards")
set(QMB_PC_REQUIRES_qmbapi "qmbos")
set(QMB_PC_REQUIRES_framix "qmbos")
foreach(t IN LISTS QMB_SDK_LIBRARIES QMB_OS_LIBRARY)
  set(pc ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${t}.pc)
  file(WRITE ${pc}
    "prefix=\${pcfiledir}/${pc_to_prefix}\n"
    "libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}\n"
    "includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}\n"
    "bindir=\${prefix}/${CMAKE_INSTALL_BINDIR}\n"
    "datadir=\${prefix}/${QMB_DATA_DIR}\n\n"
    "Name: ${t}\n"
    "Description: ${QMB_PC_DESCRIPTION_${t}}\n"
    "Version: ${PROJECT_VERSION}\n"
    "Requires.private: ${QMB_PC_REQUIRES_${t}}\n"
    "Libs: -L\${libdir} -l${t}\n"
    "Cflags: -I\${includedir}\n")
  install(FILES ${pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT sdk)
endforeach()

# The CMake package: find_package(QMB 1.0) gives QMB::qmbapi, QMB::strevo, QMB::framix.
install(EXPORT QMBTargets NAMESPACE QMB:: DESTINATION ${QMB_PACKAGE_DIR} COMPONENT sdk)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QMBConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/QMBConfig.cmake
  INSTALL_DESTINATION ${QMB_PACKAGE_DIR} PATH_VARS CMAKE_INSTALL_BINDIR QMB_DATA_DIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QMBConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QMBConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/QMBConfigVersion.cmake
  DESTINATION ${QMB_PACKAGE_DIR} COMPONENT sdk)

# The installed SDK alone builds the sample client, by pkg-config and by find_package, and the
# client runs on the virtual machine: installed into a prefix of the test's own.
if(QMB_TESTS AND TARGET qmb_recorder)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  get_directory_property(compile_options DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
  get_directory_property(link_options DIRECTORY ${PROJECT_SOURCE_DIR} LINK_OPTIONS)
  list(JOIN compile_options " " compile_flags)
  list(JOIN link_options " " link_flags)
  add_test(NAME qmb_installed_sdk_test
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/examples/recorder/check_installed_sdk.py
            --build ${CMAKE_BINARY_DIR} --source ${PROJECT_SOURCE_DIR}/examples/recorder
            --work ${CMAKE_CURRENT_BINARY_DIR}/qmb_installed_sdk_test-tmp
            --cxx ${CMAKE_CXX_COMPILER} "--cxx-flags=${compile_flags}" "--link-flags=${link_flags}"
            --build-type ${CMAKE_BUILD_TYPE})
  qmb_test_environment(qmb_installed_sdk_test TIMEOUT 600)
endif()
