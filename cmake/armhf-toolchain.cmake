# Cross build for the 32-bit ARM board (Debian armhf):
#   cmake -S . -B build-armhf/build -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
# The rest, and -DLUMTRA_SYSROOT, in cross-toolchain.cmake.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(LUMTRA_CROSS_ARCH armhf)
set(LUMTRA_CROSS_TRIPLE arm-linux-gnueabihf)
set(LUMTRA_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake)
