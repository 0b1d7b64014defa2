# Runs at install time: writes the menu entry with the installed binary's
# full path (quoted, so that a prefix with blanks still starts).
set(LUMORA_EXEC "\"${CMAKE_INSTALL_PREFIX}/${LUMORA_BINDIR}/lumora\"")
set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${LUMORA_DATADIR}/applications/lumora.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${LUMORA_DESKTOP_IN}" "${entry}" @ONLY)
