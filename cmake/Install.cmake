# SPDX-License-Identifier: Apache-2.0
# What an install adds besides the executables and the font: the desktop
# entry, the icon, the manual pages, and the Debian package made by CPack.
# Everything goes below the prefix by relative paths, so an install tree
# can be moved or installed with another --prefix.

# The program finds its font at <exe dir>/../share/kovashield, so the two
# directories must stay siblings under the prefix.
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_DATADIR STREQUAL "share")
  message(FATAL_ERROR "kovashield finds its font through bin/../share: "
    "CMAKE_INSTALL_BINDIR must be bin and CMAKE_INSTALL_DATADIR share")
endif()

install(FILES ${CMAKE_SOURCE_DIR}/data/kovashield.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The type of an encrypted file, by its signature and its suffixes, so that
# a file manager opens it with kovashield; the software centre's entry; a
# file(1) magic entry for those who want one.
install(FILES ${CMAKE_SOURCE_DIR}/data/kovashield-mime.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME kovashield.xml)
install(FILES ${CMAKE_SOURCE_DIR}/data/example.kovashield.Kovashield.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/data/kovashield.magic DESTINATION ${CMAKE_INSTALL_DATADIR}/kovashield)

# Shell completion for kova, where bash-completion and Debian's zsh look:
# zsh searches vendor-completions under /usr only, site-functions under
# /usr/local and any other prefix. Decided at install time, where the
# prefix may still change (cmake --install --prefix, cpack).
install(FILES ${CMAKE_SOURCE_DIR}/data/completions/kova.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kova)
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(kova_zsh_dir vendor-completions)
  else()
    set(kova_zsh_dir site-functions)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${kova_zsh_dir}\"
    TYPE FILE FILES \"${CMAKE_SOURCE_DIR}/data/completions/_kova\")
")

# The licences, as a Debian package carries them (machine-readable format),
# and the package's changelog, compressed as Debian wants it.
install(FILES ${CMAKE_SOURCE_DIR}/data/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kovashield)
# A static kova is on purpose: the package says so to lintian.
if(kovaStaticPie)
  install(FILES ${CMAKE_SOURCE_DIR}/data/kovashield.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kovashield)
endif()
find_program(KOVA_GZIP gzip)
if(KOVA_GZIP)
  set(KOVA_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/share/doc/kovashield/changelog.Debian.gz)
  add_custom_command(OUTPUT ${KOVA_CHANGELOG_GZ}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/doc/kovashield
    COMMAND ${KOVA_GZIP} -9nc ${CMAKE_SOURCE_DIR}/data/changelog.Debian > ${KOVA_CHANGELOG_GZ}
    DEPENDS ${CMAKE_SOURCE_DIR}/data/changelog.Debian)
  add_custom_target(kova_changelog ALL DEPENDS ${KOVA_CHANGELOG_GZ})
  install(FILES ${KOVA_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kovashield)
endif()

# Drawn at build time by tools/icon.
if(TARGET kova_icons)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/share/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
endif()

# Manual pages, compressed as Debian ships them where gzip is at hand
# (-n: no name or time stamp, so the same page gives the same bytes).
file(GLOB KOVA_MANUALS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1)
if(KOVA_MANUALS AND KOVA_GZIP)
  set(KOVA_MANUALS_GZ)
  foreach(page IN LISTS KOVA_MANUALS)
    get_filename_component(name ${page} NAME)
    set(out ${CMAKE_BINARY_DIR}/share/man/man1/${name}.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/man/man1
      COMMAND ${KOVA_GZIP} -9nc ${page} > ${out}
      DEPENDS ${page})
    list(APPEND KOVA_MANUALS_GZ ${out})
  endforeach()
  add_custom_target(kova_manuals ALL DEPENDS ${KOVA_MANUALS_GZ})
  install(FILES ${KOVA_MANUALS_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
elseif(KOVA_MANUALS)
  install(FILES ${KOVA_MANUALS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# --- Debian package: cpack -G DEB in the build directory -----------------
set(CPACK_PACKAGE_NAME kovashield)
set(CPACK_PACKAGE_VENDOR "Kovashield developers")
# The project has no mail host of its own yet: kovashield.example is the
# name reserved for it until it has one (a .local name is no mail host).
set(CPACK_PACKAGE_CONTACT "Kovashield developers <maintainers@kovashield.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "whole-file protection by byte substitution")
set(CPACK_PACKAGE_DESCRIPTION
  "Kovashield protects whole files by byte substitution through a Translation
Table, a random permutation of the 256 byte values kept in a 256-byte table
file. It creates and loads tables, encrypts files behind a short header that
names the table, and decrypts them into a file or onto the screen, in a
keyboard-driven 640 x 350, 16-colour window. The kova command does the same
from the shell, for single files, batches and pipes.
.
Byte substitution keeps a file from a casual reader and from programs that
look for file types. It is no defence against anyone who studies the
encrypted bytes: the frequencies of the byte values show through (a simple
frequency count reads about half of an English text), a few known bytes of a
plaintext give away entries of the table, one table serves every file, equal
files give equal outputs, nothing detects a changed file, and the header
names the table in the clear. For secrecy against an analyst use age or gpg.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kovashield)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the executables link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# make package_source: the tree as committed, without build trees.
set(CPACK_SOURCE_GENERATOR TGZ)
# Brackets, not backslashes: CPack writes these into a CMake file of its
# own, where a backslash escape is read a second time.
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build[^/]*/" "[.]deb$")
include(CPack)

# The executables without the compiler's version notes, which a package
# does not need; done where CPack strips them.
find_program(KOVA_OBJCOPY NAMES objcopy ${CMAKE_OBJCOPY})
if(KOVA_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program kovashield kova)
        execute_process(COMMAND \"${KOVA_OBJCOPY}\" --remove-section=.comment
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
      endforeach()
    endif()
  ")
endif()

# A direct install (not a package's staging) tells the desktop about the
# new file type and the program that opens it at once; a package leaves
# that to dpkg's triggers.
install(CODE "
  find_program(kova_update_mime update-mime-database)
  find_program(kova_update_desktop update-desktop-database)
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    if(kova_update_mime)
      execute_process(COMMAND \${kova_update_mime} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/mime\")
    endif()
    if(kova_update_desktop)
      execute_process(COMMAND \${kova_update_desktop} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
    endif()
  endif()
")

# make uninstall (cmake --build <dir> --target uninstall): removes what
# the last install from this build tree put down, by its manifest.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
    -P ${CMAKE_SOURCE_DIR}/cmake/Uninstall.cmake
  COMMENT "Removing the files of the last install"
  VERBATIM)

# The install test installs this build tree, so all of it must be built.
if(TARGET kova_tests)
  foreach(part kova_icons kova_manuals kova_changelog)
    if(TARGET ${part})
      add_dependencies(kova_tests ${part})
    endif()
  endforeach()
endif()
