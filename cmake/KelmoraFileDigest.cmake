# cmake -DFILE=<path> -DOUTPUT=<header> -DNAME=<macro> -P KelmoraFileDigest.cmake
# Writes a header that defines NAME as the SHA-256 of FILE, and leaves it untouched when the digest is the same,
# so that what includes it is rebuilt only when the file really changed.
file(SHA256 "${FILE}" digest)
set(text "// Written by the build: the SHA-256 of ${FILE}.\n#pragma once\n#define ${NAME} \"${digest}\"\n")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" before)
    if(before STREQUAL text)
        return()
    endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
