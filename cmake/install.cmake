# What `cmake --install` puts under its prefix: the GC1 tools with a manual page each, and the
# host build of the library with its public header and every header that one includes. The
# Debian package of the tools (`cpack -G DEB` in the build folder) holds the tools, their pages
# and the two shared libraries they run on; its dependencies are what dpkg-shlibdeps finds in
# the libraries they link.
include(GNUInstallDirs)

set(ZOV_INSTALLED_TOOLS gc1sim)
if(ZOV_LOG_TOOLS)
  list(APPEND ZOV_INSTALLED_TOOLS gc1log gc1fleet)
endif()

# Installed or unpacked anywhere, each program finds the project's libraries beside it.
set_target_properties(${ZOV_INSTALLED_TOOLS} PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
set_target_properties(vevizedaveza_dudovedodu PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ${ZOV_INSTALLED_TOOLS} RUNTIME COMPONENT tools)
install(TARGETS vevizedaveza_dudovedodu platform_host LIBRARY COMPONENT tools)
install(FILES preisp/util/ZovAZORora.h preisp/util/clock.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vevizedaveza_dudovedodu COMPONENT library)

# Each page is the tool's own --help and --version, so the two cannot differ.
find_program(ZOV_HELP2MAN help2man REQUIRED)
set(ZOV_MAN_NAME_gc1sim "play a camera session through the library, as a scenario describes it")
set(ZOV_MAN_NAME_gc1log "rebuild GC1 sessions from a phone's log and report what went wrong")
set(ZOV_MAN_NAME_gc1fleet "read a lab's bugreports into a store and summarise the night")
foreach(tool ${ZOV_INSTALLED_TOOLS})
  set(page ${PROJECT_BINARY_DIR}/man/${tool}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${ZOV_HELP2MAN} --no-info --no-discard-stderr "--name=${ZOV_MAN_NAME_${tool}}"
            --output=${page} $<TARGET_FILE:${tool}>
    DEPENDS ${tool} VERBATIM)
  add_custom_target(${tool}_man ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endforeach()

file(STRINGS tools/common/version.h version_line REGEX "kVersion\\[\\] = ")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" ZOV_TOOLS_VERSION "${version_line}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VERSION ${ZOV_TOOLS_VERSION})
set(CPACK_PACKAGE_CONTACT "the ${PROJECT_NAME} developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "the GC1 tools: gc1sim, gc1log and gc1fleet")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME gc1-tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
