# What the armhf and arm64 cross builds share: Debian's cross compilers for
# LUMTRA_CROSS_TRIPLE, against the sysroot that cross/make-sysroot unpacks from
# Debian's archive, with test executables run under LUMTRA_CROSS_QEMU so that ctest
# works on an x86-64 host. Included by cmake/<arch>-toolchain.cmake, which sets both.
#   -DLUMTRA_SYSROOT=DIR   sysroot elsewhere than build-<arch>/sysroot
set(CMAKE_SYSTEM_NAME Linux)

if(NOT LUMTRA_SYSROOT)
  get_filename_component(LUMTRA_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build-${LUMTRA_CROSS_ARCH}/sysroot" ABSOLUTE)
endif()
if(NOT EXISTS "${LUMTRA_SYSROOT}/usr/include/linuxcnc/hal.h")
  message(FATAL_ERROR "no ${LUMTRA_CROSS_ARCH} sysroot at ${LUMTRA_SYSROOT}: run cross/make-sysroot first")
endif()
# try_compile projects read this file again, without the cache of the main project.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMTRA_SYSROOT)

set(CMAKE_C_COMPILER ${LUMTRA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LUMTRA_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${LUMTRA_CROSS_TRIPLE})
set(CMAKE_SYSROOT "${LUMTRA_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${LUMTRA_SYSROOT}")
# Programs (pkg-config, qemu) are the host's; headers, libraries and CMake packages
# (GTest) come from the sysroot only, so nothing of the x86-64 system leaks in.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's pkg-config, reading the sysroot's .pc files and prefixing their paths.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${LUMTRA_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${LUMTRA_SYSROOT}/usr/lib/${LUMTRA_CROSS_TRIPLE}/pkgconfig:${LUMTRA_SYSROOT}/usr/lib/pkgconfig:${LUMTRA_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# -L makes qemu find the loader and every shared library in the sysroot.
find_program(LUMTRA_QEMU ${LUMTRA_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${LUMTRA_QEMU};-L;${LUMTRA_SYSROOT}")
