# What cmake --install places. On Linux: the programs in bin/, their manual
# pages in English and in Portuguese, the README, the copyright file and those
# of the other works compiled into the programs; cmake --install lists every
# file it placed in install_manifest.txt, in the build folder, so that they can
# be removed (see the README). On Windows, the release zip's tree: the programs
# at its top and the other works' notices in third-party/.
set(quenvale_programs quenvale quenvale-verificar)
if(WIN32)
  install(TARGETS ${quenvale_programs} RUNTIME DESTINATION .)
else()
  install(TARGETS ${quenvale_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Debian's copyright files of the other works the programs hold, by their names:
# every build compiles in BLAKE3 and nlohmann-json; the portable and the Windows
# programs link in the rest, the Windows ones also MinGW-w64's runtime and GCC's.
set(quenvale_linked_in
  blake3 /usr/share/doc/librust-blake3-dev/copyright
  nlohmann-json /usr/share/doc/nlohmann-json3-dev/copyright)
if(QUENVALE_PORTABLE OR WIN32)
  list(APPEND quenvale_linked_in
    openssl /usr/share/doc/libssl-dev/copyright
    fmt /usr/share/doc/libfmt-dev/copyright)
endif()
if(QUENVALE_PORTABLE)
  list(APPEND quenvale_linked_in
    icu ${QUENVALE_LINUX_DEPS_PREFIX}/share/doc/icu/copyright)
elseif(WIN32)
  # Built by scripts/build-windows-deps from the source packages of these.
  list(APPEND quenvale_linked_in
    icu /usr/share/doc/libicu-dev/copyright
    mingw-w64 /usr/share/doc/mingw-w64-x86-64-dev/copyright
    gcc /usr/share/doc/gcc-mingw-w64-base/copyright)
endif()
if(WIN32)
  set(quenvale_notices third-party)
  set(quenvale_notice_suffix .txt)  # opened by a double click
else()
  set(quenvale_notices ${CMAKE_INSTALL_DOCDIR}/third-party)
  set(quenvale_notice_suffix "")
endif()
while(quenvale_linked_in)
  list(POP_FRONT quenvale_linked_in work copyright)
  if(NOT EXISTS ${copyright})
    message(WARNING "${copyright} not found: the install will lack the copyright of ${work}")
    continue()
  endif()
  install(FILES ${copyright} DESTINATION ${quenvale_notices}
          RENAME ${work}${quenvale_notice_suffix})
endwhile()
if(WIN32)
  return()
endif()

# The page's date is the release's: the version is year.month.day.
set(QUENVALE_MANUAL_DATE ${PROJECT_VERSION})
foreach(pass 1 2)  # two: the month's match takes the dot before the day
  string(REGEX REPLACE "\\.([0-9])(\\.|$)" ".0\\1\\2" QUENVALE_MANUAL_DATE
         "${QUENVALE_MANUAL_DATE}")
endforeach()
string(REPLACE "." "-" QUENVALE_MANUAL_DATE "${QUENVALE_MANUAL_DATE}")

set(quenvale_man ${PROJECT_SOURCE_DIR}/packaging/man)
foreach(program ${quenvale_programs})
  configure_file(${quenvale_man}/${program}.1.in ${PROJECT_BINARY_DIR}/man/man1/${program}.1 @ONLY)
  configure_file(${quenvale_man}/${program}.pt_BR.1.in
                 ${PROJECT_BINARY_DIR}/man/pt_BR/man1/${program}.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/man1/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/man/pt_BR/man1/${program}.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/pt_BR/man1)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
