# Where `install` puts each part, and how the installed programs find each other.
#
#   FILTER_INSTALL_LAYOUT=dist    the developers' tree, dist/<preset>/: bin/, lib/
#                                 (the plug-in, the window library), include/, and the
#                                 self-contained LV2 bundle lib/lv2/filter.lv2/ that holds
#                                 copies of both libraries
#   FILTER_INSTALL_LAYOUT=debian  the Debian package's tree under /usr: bin/filterhost,
#                                 the libraries in the private folder lib/<triplet>/filter/,
#                                 the bundle in lib/<triplet>/lv2/filter.lv2/ loading the
#                                 plug-in from that folder, the man page and the bash
#                                 completion; no headers
#
# Every search path is relative to the file that holds it ($ORIGIN), so either tree
# may be moved as a whole.
set(FILTER_INSTALL_LAYOUT "dist" CACHE STRING "Install layout: dist or debian")
set_property(CACHE FILTER_INSTALL_LAYOUT PROPERTY STRINGS dist debian)

if(FILTER_INSTALL_LAYOUT STREQUAL "debian")
  if(WIN32 OR NOT CMAKE_LIBRARY_ARCHITECTURE)
    message(FATAL_ERROR "FILTER_INSTALL_LAYOUT=debian needs a Debian multiarch toolchain "
                        "(CMAKE_LIBRARY_ARCHITECTURE is empty)")
  endif()
  set(FILTER_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/filter")
  set(FILTER_INSTALL_LV2DIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/lv2/filter.lv2")
  # From the bundle to the private folder: lib/<triplet>/lv2/filter.lv2 -> lib/<triplet>/filter.
  set(FILTER_LV2_TO_LIBDIR "../../filter")
elseif(FILTER_INSTALL_LAYOUT STREQUAL "dist")
  set(FILTER_INSTALL_LIBDIR "lib")
  set(FILTER_INSTALL_LV2DIR "lib/lv2/filter.lv2")
  set(FILTER_LV2_TO_LIBDIR ".")
else()
  message(FATAL_ERROR "FILTER_INSTALL_LAYOUT is \"${FILTER_INSTALL_LAYOUT}\": dist or debian")
endif()
set(FILTER_INSTALL_BINDIR "bin")
# From bin/ to the libraries, as filterhost's RUNPATH and default plug-in path.
file(RELATIVE_PATH FILTER_BIN_TO_LIBDIR "/${FILTER_INSTALL_BINDIR}" "/${FILTER_INSTALL_LIBDIR}")
