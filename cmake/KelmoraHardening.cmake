# Hardened code for every target of the build, the engine included: the flags Debian's dpkg-buildflags gives for
# C and C++ (stack protector, _FORTIFY_SOURCE, format checks, position-independent executables, RELRO and
# immediate binding; on Linux also stack clash and control-flow protection), and on Windows what mingw-w64 offers of them (stack protector, _FORTIFY_SOURCE through its
# libssp, ASLR with high entropy, DEP).
#
# _FORTIFY_SOURCE needs optimisation (glibc warns without it, which -Werror would turn into an error), so Debug
# builds go without it; it is undefined first, since some compilers define it themselves and a second definition
# warns. The fuzz build leaves it out: AddressSanitizer checks the same calls and does not work with it.
option(KELMORA_HARDENING "Build with the stack protector, _FORTIFY_SOURCE, PIE, RELRO and immediate binding" ON)
if(NOT KELMORA_HARDENING)
    return()
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
if(NOT KELMORA_FUZZ)
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()

if(WIN32)
    add_link_options(-fstack-protector-strong -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
else()
    add_link_options(-Wl,-z,relro -Wl,-z,now)
    # What newer Debian releases add: probes of large stack frames and, on x86, control-flow protection (mingw-w64's
    # g++ 12 fails on the former).
    add_compile_options(-fstack-clash-protection)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
        add_compile_options(-fcf-protection)
    endif()
endif()
