# Cross build for little-endian 32-bit MIPS (o32, glibc) with Debian's
# mipsel-linux-gnu toolchain: the board's instruction set and ABI in the
# other byte order, the one a Debian JVM exists for. Nothing of it runs on
# the build machine: scripts/mipsel-guest.sh runs the JVM suites in a
# mipsel guest with Debian's JRE, named by PINLARK_TARGET_JAVA.
#
#   cmake -S . -B build-mipsel -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-gnu.cmake \
#     -DPINLARK_TARGET_JAVA=/usr/lib/jvm/java-17-openjdk-mipsel/bin/java
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)

set(PINLARK_MIPSEL_PREFIX mipsel-linux-gnu CACHE STRING "Prefix of the cross tools")
set(PINLARK_MIPSEL_SYSROOT /usr/${PINLARK_MIPSEL_PREFIX} CACHE PATH "Sysroot of the target")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PINLARK_MIPSEL_PREFIX PINLARK_MIPSEL_SYSROOT)

set(CMAKE_C_COMPILER ${PINLARK_MIPSEL_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${PINLARK_MIPSEL_PREFIX}-g++)
# As for mips-linux-gnu: Debian's cross compiler finds its target's files
# itself, the sysroot is the find root only.
set(CMAKE_FIND_ROOT_PATH ${PINLARK_MIPSEL_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
