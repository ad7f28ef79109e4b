# Build for the board's own C library: 32-bit big-endian MIPS on uClibc-ng,
# with a mips-linux-uclibc GCC whose sysroot holds the board's runtime (as a
# board SDK has; scripts/uclibc-toolchain.sh makes one from Debian's sources).
# Programs get uClibc's loader as interpreter and run under qemu-mips with
# the sysroot as library prefix, so CTest runs the suites on that C library.
#
#   cmake -S . -B build-uclibc -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-uclibc.cmake \
#     -DPINLARK_UCLIBC_TOOLCHAIN=$(scripts/uclibc-toolchain.sh --path)
#
# PINLARK_UCLIBC_TOOLCHAIN is the toolchain's directory (bin/, sysroot/);
# PINLARK_UCLIBC_SYSROOT and PINLARK_UCLIBC_LOADER name another SDK's layout.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(PINLARK_UCLIBC_TOOLCHAIN "$ENV{PINLARK_UCLIBC_TOOLCHAIN}" CACHE PATH "mips-linux-uclibc toolchain directory")
if(NOT PINLARK_UCLIBC_TOOLCHAIN OR NOT EXISTS "${PINLARK_UCLIBC_TOOLCHAIN}/bin/mips-linux-uclibc-g++")
  message(FATAL_ERROR "PINLARK_UCLIBC_TOOLCHAIN ('${PINLARK_UCLIBC_TOOLCHAIN}') holds no bin/mips-linux-uclibc-g++; "
                      "scripts/uclibc-toolchain.sh builds one and prints its directory")
endif()
set(PINLARK_UCLIBC_SYSROOT "${PINLARK_UCLIBC_TOOLCHAIN}/sysroot" CACHE PATH "The board's sysroot")
set(PINLARK_UCLIBC_LOADER /lib/ld-uClibc.so.0 CACHE STRING "uClibc's loader, as the board names it")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  PINLARK_UCLIBC_TOOLCHAIN PINLARK_UCLIBC_SYSROOT PINLARK_UCLIBC_LOADER)

set(CMAKE_C_COMPILER ${PINLARK_UCLIBC_TOOLCHAIN}/bin/mips-linux-uclibc-gcc)
set(CMAKE_CXX_COMPILER ${PINLARK_UCLIBC_TOOLCHAIN}/bin/mips-linux-uclibc-g++)
set(CMAKE_SYSROOT ${PINLARK_UCLIBC_SYSROOT})
# uClibc's loader ignores STB_GNU_UNIQUE; and a name left undefined in a
# shared library must fail the link against the sysroot, not the board,
# whose loader only crashes when the name is first used.
set(CMAKE_C_FLAGS_INIT "-fno-gnu-unique")
set(CMAKE_CXX_FLAGS_INIT "-fno-gnu-unique")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--dynamic-linker=${PINLARK_UCLIBC_LOADER}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-z,defs")

find_program(PINLARK_QEMU_MIPS NAMES qemu-mips qemu-mips-static)
if(PINLARK_QEMU_MIPS)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PINLARK_QEMU_MIPS} -L ${PINLARK_UCLIBC_SYSROOT})
endif()

set(CMAKE_FIND_ROOT_PATH ${PINLARK_UCLIBC_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# nm, readelf and strip are Debian's mips-linux-gnu binutils under the
# toolchain's names; CMake finds them next to the compiler.
