# The engine in the mingw-w64 cross build (included by CMakeLists.txt on Windows only).
#
# OpenSSL, libmaxminddb, zlib, brotli, zstd and nghttp2 come from a prefix of static mingw-w64 builds
# (scripts/install-mingw-deps.sh). Boost (Asio, Beast) and nlohmann json are header-only and the same on every
# system; the cross compiler sees them through a staging folder holding nothing but links to those two folders, never
# through /usr/include itself, whose glibc headers would shadow the mingw-w64 ones.

set(KELMORA_WIN32_DEPS /opt/kelmora-mingw/current CACHE PATH
    "Prefix of the static mingw-w64 libraries of the engine (scripts/install-mingw-deps.sh)")
foreach(file include/openssl/ssl.h lib/libmaxminddb.a lib/libz.a lib/libbrotlidec.a lib/libzstd.a lib/libnghttp2.a)
    if(NOT EXISTS ${KELMORA_WIN32_DEPS}/${file})
        message(FATAL_ERROR "No ${file} in ${KELMORA_WIN32_DEPS}: run scripts/install-mingw-deps.sh (an older "
                            "prefix lacks the certificate decoders or nghttp2) or set KELMORA_WIN32_DEPS")
    endif()
endforeach()
get_filename_component(KELMORA_WIN32_DEPS_REAL ${KELMORA_WIN32_DEPS} REALPATH)
list(APPEND CMAKE_FIND_ROOT_PATH ${KELMORA_WIN32_DEPS_REAL})

include(KelmoraHostHeaders)

# The find calls of CMakeLists.txt then find these.
set(OPENSSL_USE_STATIC_LIBS ON)

# Called once the targets exist.
function(kelmora_engine_win32)
    # The Windows system proxy lives in the registry; the GNOME one is not built here.
    set_source_files_properties(src/system/SystemProxy.cpp PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(kelmora_engine PRIVATE src/system/SystemProxyWin32.cpp src/system/WindowsRootStore.cpp)
    target_compile_definitions(kelmora_engine PUBLIC _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
    # nghttp2 is linked statically: its header must not declare the functions as DLL imports.
    target_compile_definitions(kelmora_engine PRIVATE NGHTTP2_STATICLIB)
    # Winsock for Asio; crypt32, bcrypt, user32 and advapi32 for the static OpenSSL and the system stores;
    # wininet announces changed proxy settings; iphlpapi gives the TUN device its address and routes and finds
    # the programs behind connections.
    target_link_libraries(kelmora_engine PUBLIC ws2_32 mswsock crypt32 bcrypt user32 advapi32 wininet iphlpapi)
    # A DLL is a run-time file on Windows: put it where libcore.so goes on Linux. Its debug information would make
    # it fifteen times larger, and the application copies the library at every start: leave it out.
    set_target_properties(kelmora_core_library PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KELMORA_ENGINE_ASSETS})
    target_link_options(kelmora_core_library PRIVATE $<$<NOT:$<CONFIG:Debug>>:-s>)
endfunction()
