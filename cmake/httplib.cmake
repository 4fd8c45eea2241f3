# cpp-httplib, for the test ComfyUI server: the target varnook_httplib.
# Debian ships it as a compiled library whose class layouts depend on its
# feature macros, so its pkg-config flags must be used by everything that
# includes <httplib.h>. vcpkg (Windows) ships a CMake package instead.
if(NOT TARGET varnook_httplib)
  add_library(varnook_httplib INTERFACE)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(CPP_HTTPLIB IMPORTED_TARGET GLOBAL cpp-httplib)
  endif()
  if(CPP_HTTPLIB_FOUND)
    target_link_libraries(varnook_httplib INTERFACE PkgConfig::CPP_HTTPLIB)
  else()
    find_package(httplib CONFIG REQUIRED)
    target_link_libraries(varnook_httplib INTERFACE httplib::httplib)
  endif()
endif()
