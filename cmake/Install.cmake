# What cmake --install places on Linux besides the programs: their manual pages
# in English and in Portuguese, the README, the copyright file and those of the
# other works compiled into the program.
# cmake --install lists every file it placed in install_manifest.txt, in the
# build folder, so that they can be removed (see the README).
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
foreach(program quenvale quenvale-verificar)
  configure_file(${quenvale_man}/${program}.1.in ${PROJECT_BINARY_DIR}/man/man1/${program}.1 @ONLY)
  configure_file(${quenvale_man}/${program}.pt_BR.1.in
                 ${PROJECT_BINARY_DIR}/man/pt_BR/man1/${program}.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/man1/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/man/pt_BR/man1/${program}.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/pt_BR/man1)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian's copyright files of the other works the program holds, by their names:
# every build compiles in BLAKE3 and nlohmann-json, the portable one the rest.
set(quenvale_linked_in
  blake3 /usr/share/doc/librust-blake3-dev/copyright
  nlohmann-json /usr/share/doc/nlohmann-json3-dev/copyright)
if(QUENVALE_PORTABLE)
  list(APPEND quenvale_linked_in
    openssl /usr/share/doc/libssl-dev/copyright
    onetbb ${QUENVALE_LINUX_DEPS_PREFIX}/share/doc/onetbb/copyright
    icu ${QUENVALE_LINUX_DEPS_PREFIX}/share/doc/icu/copyright
    fmt /usr/share/doc/libfmt-dev/copyright)
endif()
while(quenvale_linked_in)
  list(POP_FRONT quenvale_linked_in work copyright)
  if(NOT EXISTS ${copyright})
    message(WARNING "${copyright} not found: the install will lack the copyright of ${work}")
    continue()
  endif()
  install(FILES ${copyright} DESTINATION ${CMAKE_INSTALL_DOCDIR}/third-party RENAME ${work})
endwhile()
