# `cmake --install <build> --prefix <folder>` gives a folder that runs on a
# machine without Qt: the two programs in bin/, Qt's libraries and plugins
# beside them (Qt's deployment script) and, on Windows, the other libraries
# they load (curl, SQLite, zlib and theirs). `cpack` zips that folder.
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS varnook-link varnook-cli
    RUNTIME_DEPENDENCY_SET varnook_runtime
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Where the DLLs of the libraries live: vcpkg's bin folders, and any folder a
  # developer names (e.g. an MSYS2 bin folder for a MinGW build).
  set(VARNOOK_RUNTIME_DIRS "" CACHE STRING "Folders searched for the DLLs the programs load")
  set(dirs ${VARNOOK_RUNTIME_DIRS})
  if(DEFINED VCPKG_INSTALLED_DIR AND DEFINED VCPKG_TARGET_TRIPLET)
    list(APPEND dirs "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/$<$<CONFIG:Debug>:debug/>bin")
  endif()
  install(RUNTIME_DEPENDENCY_SET varnook_runtime
    # The system's libraries stay. Qt's are followed too, for what they load
    # (PCRE2, ICU, ...); its deployment script adds the plugins.
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
    POST_EXCLUDE_REGEXES "[/\\\\][Ss]ystem32[/\\\\]" "[/\\\\][Ww]indows[/\\\\]"
    DIRECTORIES ${dirs}
    DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
  install(TARGETS varnook-link varnook-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Qt's libraries, platform and image plugins and a qt.conf (Windows and
# macOS); elsewhere the script only says that it deploys nothing. The CLI
# needs a subset of what the application needs.
if(Qt6_VERSION VERSION_GREATER_EQUAL 6.5)
  qt_generate_deploy_app_script(TARGET varnook-link OUTPUT_SCRIPT varnook_deploy_script
    NO_UNSUPPORTED_PLATFORM_ERROR)
else()
  qt_generate_deploy_app_script(TARGET varnook-link FILENAME_VARIABLE varnook_deploy_script
    NO_UNSUPPORTED_PLATFORM_ERROR)
endif()
install(SCRIPT ${varnook_deploy_script})

set(CPACK_PACKAGE_NAME "varnook-link")
set(CPACK_PACKAGE_VENDOR "Varnook")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Varnook + ComfyUI Link")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR ZIP)
if(WIN32)
  set(CPACK_PACKAGE_FILE_NAME "varnook-link-${PROJECT_VERSION}-windows-x64")
else()
  set(CPACK_PACKAGE_FILE_NAME "varnook-link-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}")
endif()
include(CPack)
