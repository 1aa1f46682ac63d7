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
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "festival, festvox-kallpc16k, festvox-ca-ona-hts, espeak-ng, unicode-cldr-core, speech-dispatcher, libmecab2, mecab-ipadic-utf8, libsndfile1, libsamplerate0")
# --sign-in opens the address with xdg-open when it is there.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")
# The package installs under /usr, as Debian's own do.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
