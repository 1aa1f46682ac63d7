# Installation and the Debian package (cpack -G DEB, from the build folder).
include(GNUInstallDirs)

install(TARGETS tweetvox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian wants manual pages and changelogs compressed with gzip -9n (no name,
# no time stamp, so the package is reproducible).
set(tweetvox_man_gz ${CMAKE_CURRENT_BINARY_DIR}/tweetvox.1.gz)
set(tweetvox_changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${tweetvox_man_gz}
  COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/doc/tweetvox.1 > ${tweetvox_man_gz}
  DEPENDS doc/tweetvox.1 VERBATIM)
add_custom_command(OUTPUT ${tweetvox_changelog_gz}
  COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog > ${tweetvox_changelog_gz}
  DEPENDS doc/changelog VERBATIM)
add_custom_target(tweetvox_docs ALL DEPENDS ${tweetvox_man_gz} ${tweetvox_changelog_gz})

install(FILES ${tweetvox_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES doc/copyright ${tweetvox_changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/twitterConfig.json DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# Shipped as an example to copy, not as a program on PATH, so not executable
# (an executable file under /usr/share/doc is a lintian warning).
install(FILES readCa.sh DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tweetvox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tweetvox developers <tweetvox@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read your Twitter home timeline aloud")
# CPack indents each line of the extended description by one space itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"tweetvox fetches the 50 most recent tweets of your Twitter home timeline
with one OAuth 1.0a signed request, prints each one in colour on the
terminal and speaks it: English tweets through the Festival speech
synthesiser, all others through a script of your choice (an example that
speaks each language with espeak-ng's voice for it, and Catalan with
Festival's Catalan voice, is included).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries the program loads itself when it first calls them
# (TWEETVOX_LOAD_LATE): dpkg-shlibdeps does not see them, so each one's
# dependency is taken here from the shlibs file of the package it comes from.
if(TWEETVOX_LOAD_LATE)
  set(late_depends "")
  foreach(library ICU::uc ICU::i18n EXPAT::EXPAT)
    get_target_property(file ${library} LOCATION)
    file(REAL_PATH "${file}" file)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE header)
    # With /usr merged, a package may list the file under /lib.
    string(REGEX REPLACE "^/usr/" "/" unmerged "${file}")
    foreach(path IN ITEMS "${file}" "${unmerged}")
      execute_process(COMMAND dpkg-query -S ${path} OUTPUT_VARIABLE owner
                      RESULT_VARIABLE status ERROR_QUIET)
      if(status EQUAL 0)
        break()
      endif()
    endforeach()
    if(NOT status EQUAL 0 OR NOT header MATCHES "SONAME +(lib[^ \n]+)\\.so\\.([^ \n]+)")
      message(WARNING "no package owns ${file}: the Debian package will not depend on it")
      continue()
    endif()
    set(soname_line "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ")
    string(REGEX REPLACE ":.*" "" owner "${owner}")
    execute_process(COMMAND dpkg-query --control-show ${owner} shlibs
                    OUTPUT_VARIABLE shlibs ERROR_QUIET)
    string(REPLACE "\n" ";" shlibs "${shlibs}")
    foreach(line IN LISTS shlibs)
      string(FIND "${line}" "${soname_line}" at)
      if(at EQUAL 0)
        string(LENGTH "${soname_line}" skip)
        string(SUBSTRING "${line}" ${skip} -1 dependency)
        list(APPEND late_depends "${dependency}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES late_depends)
  string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${late_depends}")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "festival, festvox-kallpc16k, festvox-ca-ona-hts, espeak-ng, unicode-cldr-core, speech-dispatcher, libmecab2, mecab-ipadic-utf8, libsndfile1, libsamplerate0")
# --sign-in opens the address with xdg-open when it is there.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")
# The package installs under /usr, as Debian's own do.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
