# What `cmake --install` and the packages hold: the program, its licence and those of the
# third-party code built into it, the README with the documents it links to (docs/: the guide,
# its picture and fleet.md), and on Linux the manual page and the bash completion. Tests and
# benchmarks have no install rules, so no package carries them.
#
# Linux: a Debian package and a .tar.gz with the same tree (bin/, share/); the documents lie in
# share/doc/zandor-disk-scan, README.md beside docs/ as in the source tree, so that their links
# hold there. Windows: a .zip with the static zandor-disk-scan.exe, the same documents and the
# licences side by side: Windows has no manual page, so the guide is the reference that travels
# with it.
set(ZDS_LINKED_DOCUMENTS ${PROJECT_SOURCE_DIR}/docs/guide.md ${PROJECT_SOURCE_DIR}/docs/fleet.md
    ${PROJECT_SOURCE_DIR}/docs/treemap-usr.png)

# Third-party licences: one folder per library below third_party/. The glob is checked again at
# build time, so a library added later is packaged without a fresh configure.
file(GLOB ZDS_THIRD_PARTY_LICENSES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/third_party/*/LICENSE*)

if(WIN32)
  install(TARGETS zandor-disk-scan RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  install(FILES ${ZDS_LINKED_DOCUMENTS} DESTINATION docs)
  foreach(license IN LISTS ZDS_THIRD_PARTY_LICENSES)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${license})
    get_filename_component(folder ${relative} DIRECTORY)
    install(FILES ${license} DESTINATION ${folder})
  endforeach()
  # The static executable carries MinGW-w64's runtime and its winpthreads library, whose
  # licences ask for their notices to travel with the binary; the toolchain's own copyright file
  # holds them all.
  set(ZDS_MINGW_COPYRIGHT /usr/share/doc/mingw-w64-x86-64-dev/copyright CACHE FILEPATH
      "Licence notices of the MinGW-w64 runtime linked into the Windows program")
  install(FILES ${ZDS_MINGW_COPYRIGHT} DESTINATION third_party/mingw-w64 RENAME copyright)
else()
  install(TARGETS zandor-disk-scan RUNTIME DESTINATION bin)
  # Debian keeps a package's licences in one file, doc/<package>/copyright: ours first, then
  # each library's, named by its folder.
  set(copyright ${PROJECT_BINARY_DIR}/copyright)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE text)
  set(ZDS_COPYRIGHT "zandor-disk-scan\n\n${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  foreach(license IN LISTS ZDS_THIRD_PARTY_LICENSES)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${license})
    file(READ ${license} text)
    string(APPEND ZDS_COPYRIGHT "\n\n-------------------------------------------------------------------------------\n"
                                "Built into the program: ${relative}\n\n${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${license})
  endforeach()
  file(WRITE ${copyright} "${ZDS_COPYRIGHT}")

  install(FILES ${copyright} ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/zandor-disk-scan)
  install(FILES ${ZDS_LINKED_DOCUMENTS} DESTINATION share/doc/zandor-disk-scan/docs)
  install(FILES ${ZDS_MANUAL_PAGE}.gz DESTINATION share/man/man1)
  # bash-completion loads the file named after the command when the command is first completed.
  install(FILES ${PROJECT_SOURCE_DIR}/completions/zandor-disk-scan.bash
    DESTINATION share/bash-completion/completions RENAME zandor-disk-scan)
endif()

set(CPACK_PACKAGE_NAME zandor-disk-scan)
set(CPACK_PACKAGE_VENDOR "The zandor-disk-scan developers")
set(CPACK_PACKAGE_CONTACT "The zandor-disk-scan developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "disk-usage analyser: where the space below a folder goes")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_PACKAGE_DESCRIPTION "Measures every file and folder below one folder and prints where\n\
the space goes: the total, the largest items, folders and files. It also keeps\n\
snapshots and compares them, finds duplicate files and writes reports.")
  # dpkg-shlibdeps reads the binary's shared libraries, so Depends names libssl3, libgomp1 and
  # the C and C++ runtimes with the versions this build needs.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The completion file lies where bash-completion looks for it, and only that package loads it.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
endif()
include(CPack)
