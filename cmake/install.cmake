# What `cmake --install` puts under CMAKE_INSTALL_PREFIX (default /usr/local):
#   bin/lumtra, bin/lumtra-keeper
#   share/man/man1/lumtra.1, lumtra-keeper.1
#   lib/udev/rules.d/60-lumtra.rules
#   share/doc/lumtra/examples/lumtra.hal, lumtra-postgui.hal (the XYZA reference),
#   lumtra.tcl, lumtra-postgui.tcl (the wiring that reads the machine's INI file)
#   share/doc/lumtra/manual.md (the reference beside the man pages)
#   share/linuxcnc/hallib/lumtra.tcl, lumtra-postgui.tcl (the same wiring, where
#   LinuxCNC looks for a HALFILE that is not beside the INI file)
# udev reads rules only from /etc/udev/rules.d and /usr/lib/udev/rules.d (and
# /run, /lib): with the default /usr/local prefix the rule has to be copied or
# linked to /etc/udev/rules.d by hand, as the manual says.
include(GNUInstallDirs)

install(TARGETS lumtra lumtra-keeper RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/doc/lumtra.1 ${CMAKE_CURRENT_SOURCE_DIR}/doc/lumtra-keeper.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Not CMAKE_INSTALL_LIBDIR: that may be lib/x86_64-linux-gnu, where udev never looks.
set(LUMTRA_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING
    "Where the udev rule goes, relative to the install prefix")
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/udev/60-lumtra.rules
        DESTINATION ${LUMTRA_UDEV_RULES_DIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/examples/lumtra.hal
              ${CMAKE_CURRENT_SOURCE_DIR}/examples/lumtra-postgui.hal
              ${CMAKE_CURRENT_SOURCE_DIR}/examples/lumtra.tcl
              ${CMAKE_CURRENT_SOURCE_DIR}/examples/lumtra-postgui.tcl
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/doc/manual.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# LinuxCNC looks for a HALFILE beside the INI file first, then in its own hallib folder
# (/usr/share/linuxcnc/hallib for Debian's packages, whatever the prefix): there
# `HALFILE = lumtra.tcl` finds the wiring with nothing copied.
set(LUMTRA_HALLIB_DIR ${CMAKE_INSTALL_DATADIR}/linuxcnc/hallib CACHE STRING
    "Where lumtra.tcl and lumtra-postgui.tcl go for LinuxCNC to find, relative to the install prefix")
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/examples/lumtra.tcl
              ${CMAKE_CURRENT_SOURCE_DIR}/examples/lumtra-postgui.tcl
        DESTINATION ${LUMTRA_HALLIB_DIR})
