# What `cmake --install` and `cpack -G DEB` ship: the programs, the host
# library as a CMake package (find_package(ZopHost) -> ZopHost::zophost) and
# a pkg-config file, the Wireshark dissector, the Python client's source and
# the documentation.
include(CMakePackageConfigHelpers)

set(ZOP_HOST_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/zophost)
set(ZOP_HOST_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZopHost)
set(ZOP_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/zopsimulator)
set(ZOP_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/zopsimulator)

foreach(program ZOPSimulator ZOPSimulatorDesktop zopdemohost)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The host library and the two pieces it shares with the simulator (the CRC
# and the wire decoder, with the package enumerations and the panel's
# names), all under one namespaced folder. The headers include each other
# by their plain names, so that folder is the consumers' include root.
install(TARGETS zophost zopwire zoppanel EXPORT ZopHostTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${ZOP_HOST_INCLUDE_DIR})
file(GLOB ZOP_HOST_HEADERS ${PROJECT_SOURCE_DIR}/host/lib/*.h)
install(FILES ${ZOP_HOST_HEADERS} ${PROJECT_SOURCE_DIR}/include/SystemTypes.h
              ${PROJECT_SOURCE_DIR}/include/ZOPHeaders.h ${PROJECT_SOURCE_DIR}/include/WireFormat.h
        DESTINATION ${ZOP_HOST_INCLUDE_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/source/wire/crc.h
              ${PROJECT_SOURCE_DIR}/source/wire/PackageDecoder.h
        DESTINATION ${ZOP_HOST_INCLUDE_DIR}/wire)
install(FILES ${PROJECT_SOURCE_DIR}/source/panel/PanelDescription.h
              ${PROJECT_SOURCE_DIR}/source/panel/PanelHitTest.h
        DESTINATION ${ZOP_HOST_INCLUDE_DIR}/panel)
install(EXPORT ZopHostTargets NAMESPACE ZopHost:: DESTINATION ${ZOP_HOST_CMAKE_DIR})

file(WRITE ${PROJECT_BINARY_DIR}/ZopHostConfig.cmake
     "# The host side of the panel protocol: ZopHost::zophost.\n"
     "include(\"\${CMAKE_CURRENT_LIST_DIR}/ZopHostTargets.cmake\")\n")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZopHostConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZopHostConfig.cmake
              ${PROJECT_BINARY_DIR}/ZopHostConfigVersion.cmake
        DESTINATION ${ZOP_HOST_CMAKE_DIR})

# Relative to the file itself, so the package works wherever it is unpacked.
file(RELATIVE_PATH ZOP_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ZOP_PC_TO_PREFIX "${ZOP_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/zophost.pc.in ${PROJECT_BINARY_DIR}/zophost.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zophost.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/tools/wireshark/zop.lua DESTINATION ${ZOP_SHARE_DIR}/wireshark)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/ DESTINATION ${ZOP_SHARE_DIR}/python
        PATTERN __pycache__ EXCLUDE PATTERN "*.pyc" EXCLUDE PATTERN "*.egg-info" EXCLUDE
        PATTERN build EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/ARCHITECTURE.md
              ${PROJECT_SOURCE_DIR}/docs/protocol.md ${PROJECT_SOURCE_DIR}/docs/minimal_host.py
        DESTINATION ${ZOP_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/host/README.md DESTINATION ${ZOP_DOC_DIR}/host)

set(CPACK_PACKAGE_NAME zopsimulator)
set(CPACK_PACKAGE_VENDOR "ZOPSimulator developers")
set(CPACK_PACKAGE_CONTACT "ZOPSimulator developers <zopsimulator@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Simulator of the ZOP operator panel, its host library and demo host")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The programs go stripped; their debug symbols go into a package of their
# own (zopsimulator-dbgsym, a .ddeb), found by the build id.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The run-time libraries are found by dpkg-shlibdeps when it is there.
find_program(ZOP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZOP_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
