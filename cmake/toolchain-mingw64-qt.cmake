# Cross build of the whole program for 64-bit Windows with mingw-w64 (the posix-thread compilers) and the Qt
# that scripts/install-mingw-qt.sh builds: KELMORA_QT_MINGW_ROOT (default /opt/kelmora-qt/current) holds its
# host tools in host/ and the Windows Qt, QCoro and SQLite in mingw/.
#
# Unlike toolchain-mingw64.cmake (the platform layer's tests, linked statically), the programs here link the C++
# runtime dynamically, as Qt's DLLs do, so that one runtime serves both; the package carries its DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELMORA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KELMORA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELMORA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KELMORA_MINGW_PREFIX}-windres)

if(NOT KELMORA_QT_MINGW_ROOT)
    if(DEFINED ENV{KELMORA_QT_MINGW_ROOT})
        set(KELMORA_QT_MINGW_ROOT $ENV{KELMORA_QT_MINGW_ROOT})
    else()
        set(KELMORA_QT_MINGW_ROOT /opt/kelmora-qt/current)
    endif()
endif()
get_filename_component(KELMORA_QT_MINGW_ROOT "${KELMORA_QT_MINGW_ROOT}" REALPATH)
# The QR code libraries of scripts/install-mingw-qr.sh, where they have been built.
if(NOT KELMORA_MINGW_QR_ROOT)
    if(DEFINED ENV{KELMORA_MINGW_QR_ROOT})
        set(KELMORA_MINGW_QR_ROOT $ENV{KELMORA_MINGW_QR_ROOT}/current)
    else()
        set(KELMORA_MINGW_QR_ROOT /opt/kelmora-mingw-qr/current)
    endif()
endif()
get_filename_component(KELMORA_MINGW_QR_ROOT "${KELMORA_MINGW_QR_ROOT}" REALPATH)
# try_compile projects see the same roots.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELMORA_QT_MINGW_ROOT KELMORA_MINGW_QR_ROOT)

# Qt's static entry point (WinMain) is compiled with the stack protector, whose helpers mingw-w64 keeps in libssp:
# the compiler driver links it when told at link time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fstack-protector-strong")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fstack-protector-strong")

set(QT_HOST_PATH ${KELMORA_QT_MINGW_ROOT}/host)
set(QT_HOST_PATH_CMAKE_DIR ${KELMORA_QT_MINGW_ROOT}/host/lib/cmake)
set(CMAKE_FIND_ROOT_PATH /usr/${KELMORA_MINGW_PREFIX} ${KELMORA_QT_MINGW_ROOT}/mingw)
set(CMAKE_PREFIX_PATH ${KELMORA_QT_MINGW_ROOT}/mingw)
if(EXISTS ${KELMORA_MINGW_QR_ROOT}/kelmora-mingw-qr.stamp)
    list(APPEND CMAKE_FIND_ROOT_PATH ${KELMORA_MINGW_QR_ROOT})
    list(APPEND CMAKE_PREFIX_PATH ${KELMORA_MINGW_QR_ROOT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KELMORA_WINE wine)
if(KELMORA_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KELMORA_WINE})
endif()
