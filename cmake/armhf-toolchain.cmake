# Cross build for the 32-bit ARM board (Debian armhf) with Debian's arm-linux-gnueabihf
# compilers, against the sysroot that cross/make-sysroot unpacks from Debian's archive.
# Test executables run under qemu user emulation, so ctest works on an x86-64 host.
#   cmake -S . -B build-armhf/build -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
#   -DLUMTRA_ARMHF_SYSROOT=DIR   sysroot elsewhere than build-armhf/sysroot
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(LUMTRA_ARMHF_TRIPLE arm-linux-gnueabihf)

if(NOT LUMTRA_ARMHF_SYSROOT)
  get_filename_component(LUMTRA_ARMHF_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build-armhf/sysroot" ABSOLUTE)
endif()
if(NOT EXISTS "${LUMTRA_ARMHF_SYSROOT}/usr/include/linuxcnc/hal.h")
  message(FATAL_ERROR "no armhf sysroot at ${LUMTRA_ARMHF_SYSROOT}: run cross/make-sysroot first")
endif()
# try_compile projects read this file again, without the cache of the main project.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMTRA_ARMHF_SYSROOT)

set(CMAKE_C_COMPILER ${LUMTRA_ARMHF_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LUMTRA_ARMHF_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${LUMTRA_ARMHF_TRIPLE})
set(CMAKE_SYSROOT "${LUMTRA_ARMHF_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${LUMTRA_ARMHF_SYSROOT}")
# Programs (pkg-config, qemu) are the host's; headers, libraries and CMake packages
# (GTest) come from the sysroot only, so nothing of the x86-64 system leaks in.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's pkg-config, reading the sysroot's .pc files and prefixing their paths.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${LUMTRA_ARMHF_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${LUMTRA_ARMHF_SYSROOT}/usr/lib/${LUMTRA_ARMHF_TRIPLE}/pkgconfig:${LUMTRA_ARMHF_SYSROOT}/usr/lib/pkgconfig:${LUMTRA_ARMHF_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# -L makes qemu find the armhf loader and every shared library in the sysroot.
find_program(LUMTRA_QEMU_ARM qemu-arm-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${LUMTRA_QEMU_ARM};-L;${LUMTRA_ARMHF_SYSROOT}")
