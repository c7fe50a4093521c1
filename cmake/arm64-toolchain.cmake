# Cross build for 64-bit ARM (Debian arm64: Raspberry Pi 4 and 5, LinuxCNC's own
# arm64 image):
#   cmake -S . -B build-arm64/build -DCMAKE_TOOLCHAIN_FILE=cmake/arm64-toolchain.cmake
# The rest, and -DLUMTRA_SYSROOT, in cross-toolchain.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LUMTRA_CROSS_ARCH arm64)
set(LUMTRA_CROSS_TRIPLE aarch64-linux-gnu)
set(LUMTRA_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake)
