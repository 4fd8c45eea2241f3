# The Windows resources of an executable: the icon, the version information
# and the application manifest (UTF-8 code page, long paths, per-monitor DPI).
# The .rc is written on every platform so that scripts/check-windows can run it
# through the MinGW resource compiler; only Windows builds compile it in.
set(VARNOOK_WINDOWS_ASSETS ${CMAKE_CURRENT_LIST_DIR}/../assets/windows)
cmake_path(NORMAL_PATH VARNOOK_WINDOWS_ASSETS)

function(varnook_windows_resources target description)
  set(VARNOOK_RC_NAME ${target})
  set(VARNOOK_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/windows/${target}.rc)
  configure_file(${VARNOOK_WINDOWS_ASSETS}/varnook.rc.in ${rc} @ONLY)
  if(WIN32)
    target_sources(${target} PRIVATE ${rc})
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS
      ${VARNOOK_WINDOWS_ASSETS}/varnook.ico ${VARNOOK_WINDOWS_ASSETS}/varnook.manifest)
    if(MSVC)
      # The manifest is in the resource; the linker must not add a second one.
      target_link_options(${target} PRIVATE /MANIFEST:NO)
    endif()
  endif()
endfunction()
