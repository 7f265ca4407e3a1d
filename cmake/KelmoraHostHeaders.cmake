# Boost (Asio, Beast) and nlohmann json are header-only and the same on every system. The cross compiler sees
# Debian's copies through a staging folder holding nothing but links to those two folders, never through
# /usr/include itself, whose glibc headers would shadow the mingw-w64 ones.
include_guard(GLOBAL)

set(KELMORA_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${KELMORA_HOST_HEADERS})
foreach(folder boost nlohmann)
    if(NOT IS_DIRECTORY /usr/include/${folder})
        message(FATAL_ERROR "/usr/include/${folder} is missing (install-deps.sh installs it)")
    endif()
    file(CREATE_LINK /usr/include/${folder} ${KELMORA_HOST_HEADERS}/${folder} SYMBOLIC)
endforeach()

set(Boost_NO_BOOST_CMAKE ON)
set(Boost_INCLUDE_DIR ${KELMORA_HOST_HEADERS} CACHE PATH "" FORCE)
if(NOT TARGET nlohmann_json::nlohmann_json)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${KELMORA_HOST_HEADERS})
    set(nlohmann_json_FOUND TRUE)
endif()
