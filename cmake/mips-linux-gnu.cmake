# Cross build for the board: 32-bit big-endian MIPS, with Debian's
# mips-linux-gnu toolchain. Test executables run under qemu's user-mode
# emulation, so CTest and GoogleTest discovery work as on the host.
#
#   cmake -S . -B build-mips -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake
#
# PINLARK_MIPS_PREFIX picks another toolchain of the same target (for
# instance a board SDK's mips-linux-uclibc), PINLARK_MIPS_SYSROOT its sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(PINLARK_MIPS_PREFIX mips-linux-gnu CACHE STRING "Prefix of the cross tools")
set(PINLARK_MIPS_SYSROOT /usr/${PINLARK_MIPS_PREFIX} CACHE PATH "Sysroot of the target")
# Try-compiles run in projects of their own, which see the toolchain file
# again but not the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  PINLARK_MIPS_PREFIX PINLARK_MIPS_SYSROOT PINLARK_MIPS_COMPILER_SYSROOT)

set(CMAKE_C_COMPILER ${PINLARK_MIPS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${PINLARK_MIPS_PREFIX}-g++)
# Debian's cross compilers find the target's files without --sysroot, and
# their directory cannot be one: its libc.so script names absolute paths.
# It is the find root and qemu's library prefix. A toolchain that does need
# --sysroot sets PINLARK_MIPS_COMPILER_SYSROOT.
if(PINLARK_MIPS_COMPILER_SYSROOT)
  set(CMAKE_SYSROOT ${PINLARK_MIPS_COMPILER_SYSROOT})
endif()

# Debian's qemu-user installs qemu-mips, qemu-user-static qemu-mips-static.
find_program(PINLARK_QEMU_MIPS NAMES qemu-mips qemu-mips-static)
if(PINLARK_QEMU_MIPS)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PINLARK_QEMU_MIPS} -L ${PINLARK_MIPS_SYSROOT})
endif()

# Libraries and headers come from the sysroot only; programs (java, javac,
# nm of the cross binutils) are host tools. JNI headers are looked up with
# NO_CMAKE_FIND_ROOT_PATH in cmake/PinlarkJni.cmake, from the host JDK.
set(CMAKE_FIND_ROOT_PATH ${PINLARK_MIPS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
