# The packages, made by CPack:
#   windows-i686:                         Filter-<version>-win32.zip
#       cmake --build --preset windows-i686 --target package_zip
#   FILTER_INSTALL_LAYOUT=debian (preset linux-x86_64-deb): filter_<version>_<arch>.deb
#       cmake --build --preset linux-x86_64-deb   (its target is package_deb)
# Both land in <build>/packages/. packaging/check_zip.py and packaging/check_deb.sh
# check them (the "packages" stage of scripts/run.sh test).
set(FILTER_PACKAGE_MAINTAINER "the Filter developers <filter@example.org>")
set(FILTER_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(pkg_build ${CMAKE_BINARY_DIR}/packaging)

set(CPACK_PACKAGE_NAME "filter")
set(CPACK_PACKAGE_VENDOR "the Filter developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "FIR filter effect: LV2 plug-ins and the filterhost command")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)

if(WIN32)
  # ---- Windows zip: Filter.dll, filterhost.exe, README.txt, LICENSE.txt, filters/,
  # SHA256SUMS.txt, in a folder Filter-<version>-win32. Component "win32zip", left out
  # of the plain install (dist/windows-i686 stays the developers' tree).
  set(zip_component win32zip)
  install(TARGETS Filter RUNTIME DESTINATION . COMPONENT ${zip_component} EXCLUDE_FROM_ALL)
  install(TARGETS filterhost RUNTIME DESTINATION . COMPONENT ${zip_component} EXCLUDE_FROM_ALL)
  configure_file(${FILTER_PACKAGING_DIR}/README-win32.txt ${pkg_build}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${pkg_build}/LICENSE.txt NEWLINE_STYLE CRLF)
  install(FILES ${pkg_build}/README.txt ${pkg_build}/LICENSE.txt DESTINATION .
          COMPONENT ${zip_component} EXCLUDE_FROM_ALL)

  # The ready filters, designed by the built filterhost.exe and plug-in under the
  # emulator, in a Wine prefix of this build's own that is shut down afterwards.
  include(${FILTER_PACKAGING_DIR}/filters.cmake)
  set(filter_files "")
  set(filter_commands "")
  set(prefix ${CMAKE_BINARY_DIR}/wineprefix-package)
  foreach(entry IN LISTS FILTER_PACKAGE_FILTERS)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 name)
    list(REMOVE_AT entry 0)
    foreach(rate IN LISTS FILTER_PACKAGE_FILTER_RATES)
      set(out ${pkg_build}/filters/${name}-${rate}.flt)
      list(APPEND filter_files ${out})
      list(APPEND filter_commands
        COMMAND ${CMAKE_COMMAND} -E env FILTER_WINEPREFIX=${prefix}
                ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:filterhost> -q
                --plugin $<TARGET_FILE:Filter> taps ${entry} --rate ${rate} --out ${out})
    endforeach()
  endforeach()
  add_custom_command(OUTPUT ${filter_files}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_build}/filters
    ${filter_commands}
    COMMAND ${CMAKE_COMMAND} -E env FILTER_WINEPREFIX=${prefix}
            ${CMAKE_CROSSCOMPILING_EMULATOR} --shutdown
    DEPENDS filterhost Filter ${FILTER_PACKAGING_DIR}/filters.cmake
    COMMENT "Designing the package's filters with filterhost.exe taps"
    VERBATIM)
  add_custom_target(package_filters DEPENDS ${filter_files})
  install(FILES ${filter_files} DESTINATION filters COMPONENT ${zip_component} EXCLUDE_FROM_ALL)
  # Last: the SHA-256 list of everything above, as the zip holds it (stripped).
  install(CODE "
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(GLOB_RECURSE files RELATIVE \"\${root}\" \"\${root}/*\")
    list(REMOVE_ITEM files SHA256SUMS.txt)
    list(SORT files)
    set(sums \"\")
    foreach(f IN LISTS files)
      file(SHA256 \"\${root}/\${f}\" h)
      string(APPEND sums \"\${h}  \${f}\\n\")
    endforeach()
    file(WRITE \"\${root}/SHA256SUMS.txt\" \"\${sums}\")"
    COMPONENT ${zip_component} EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "Filter-${PROJECT_VERSION}-win32")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${zip_component};/")
  include(CPack)
  add_custom_target(package_zip
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake -G ZIP
    DEPENDS package_filters Filter filterhost
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Packing Filter-${PROJECT_VERSION}-win32.zip"
    VERBATIM)

elseif(FILTER_INSTALL_LAYOUT STREQUAL "debian")
  # ---- Debian package: the install tree of the debian layout under /usr, with the
  # man page (from filterhost's help texts), the bash completion, the copyright and
  # the changelog.
  set(man ${pkg_build}/filterhost.1)
  add_custom_command(OUTPUT ${man}.gz
    COMMAND ${CMAKE_COMMAND} -DFILTERHOST=$<TARGET_FILE:filterhost> -DOUTPUT=${man}
            -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    COMMAND gzip -9nf ${man}
    DEPENDS filterhost ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    COMMENT "Writing filterhost.1 from the help texts"
    VERBATIM)
  configure_file(${FILTER_PACKAGING_DIR}/debian/changelog.in ${pkg_build}/changelog @ONLY)
  add_custom_command(OUTPUT ${pkg_build}/changelog.gz
    COMMAND gzip -9nkf ${pkg_build}/changelog
    DEPENDS ${pkg_build}/changelog
    VERBATIM)
  add_custom_target(package_docs ALL DEPENDS ${man}.gz ${pkg_build}/changelog.gz)
  install(FILES ${man}.gz DESTINATION share/man/man1)
  install(FILES ${FILTER_PACKAGING_DIR}/filterhost.bash-completion
          DESTINATION share/bash-completion/completions RENAME filterhost)
  install(FILES ${FILTER_PACKAGING_DIR}/debian/copyright ${pkg_build}/changelog.gz
          DESTINATION share/doc/${CPACK_PACKAGE_NAME})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FILTER_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The summary above is the description's first line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Filter designs FIR filters by the window method (low-pass, band-pass,
high-pass; Hamming window) or loads raw 64-bit taps from a .flt file, and
filters in the time or in the frequency domain.

This package holds the LV2 plug-ins urn:firfilter:lv2:mono and
urn:firfilter:lv2:stereo and the filterhost command, which filters audio
files through the plug-in the way a host application loads it.")
  # Dependencies from the programs' and libraries' own needs (dpkg-shlibdeps):
  # libsndfile and whatever else the build linked.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # ... and the libraries the programs load by name when they first need them
  # (dpkg-shlibdeps sees only what they link): the packages that hold them.
  get_property(loaded GLOBAL PROPERTY FILTERHOST_LOADED_LIBRARIES)
  set(loaded_packages)
  foreach(library ${loaded})
    execute_process(COMMAND dpkg-query -S ${library} OUTPUT_VARIABLE owner
                    RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND owner MATCHES "^([^:,]+)")
      list(APPEND loaded_packages ${CMAKE_MATCH_1})
    else()
      message(WARNING "no Debian package holds ${library}: the package will not depend on it")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES loaded_packages)
  string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${loaded_packages}")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  include(CPack)
  # Not part of all: CPack builds all (its preinstall step) before it installs.
  add_custom_target(package_deb
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake -G DEB
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Packing the Debian package"
    VERBATIM)
  # After everything the package holds is built.
  add_dependencies(package_deb filterhost Filter headlessui package_docs)
  foreach(t filter_lv2_bundle filterhost_alloccount)
    if(TARGET ${t})
      add_dependencies(package_deb ${t})
    endif()
  endforeach()
endif()
