# Test peers of our own in Go (tests/peers/<name>), built for the host with the toolchain that
# scripts/install-go-peers.sh unpacks into /opt/kelmora-go. Also in the Windows cross build: the peers run on the
# host beside the program under wine.
#
#   kelmora_go_peer(NAME OUTPUT_VARIABLE)  sets OUTPUT_VARIABLE to the program's path and adds the target
#                                          go_peer_<NAME>, which builds it; without the toolchain only a warning
find_program(KELMORA_GO go PATHS /opt/kelmora-go/current/bin NO_DEFAULT_PATH)

function(kelmora_go_peer name output_variable)
    set(output ${CMAKE_BINARY_DIR}/peers/${name})
    set(${output_variable} ${output} PARENT_SCOPE)
    if(TARGET go_peer_${name})
        return()
    endif()
    if(NOT KELMORA_GO)
        message(WARNING "No Go toolchain in /opt/kelmora-go (scripts/install-go-peers.sh): the test peer ${name} is not built")
        return()
    endif()
    set(source_dir ${PROJECT_SOURCE_DIR}/tests/peers/${name})
    file(GLOB sources CONFIGURE_DEPENDS ${source_dir}/*.go)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E env GOCACHE=${CMAKE_BINARY_DIR}/go-cache ${KELMORA_GO} build -o ${output} .
        WORKING_DIRECTORY ${source_dir}
        DEPENDS ${sources}
        COMMENT "Building the test peer ${name}")
    add_custom_target(go_peer_${name} DEPENDS ${output})
endfunction()
