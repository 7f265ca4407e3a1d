# Rasterises SVG icons to PNG at build time with rsvg-convert (Debian's librsvg2-bin), the same way for the
# Linux and the Windows build: Qt's SVG module is not part of the Windows Qt, and both builds draw the PNGs.
include_guard(GLOBAL)
find_program(KELMORA_RSVG_CONVERT rsvg-convert REQUIRED)

# kelmora_rasterise_svg(<out-var> <svg> <width> <png>): a rule that writes <png>, <width> pixels wide with the
# SVG's aspect ratio, from <svg>; the path of <png> is appended to <out-var>.
function(kelmora_rasterise_svg out svg width png)
    get_filename_component(folder ${png} DIRECTORY)
    add_custom_command(
        OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
        COMMAND ${KELMORA_RSVG_CONVERT} --width ${width} --output ${png} ${svg}
        DEPENDS ${svg}
        COMMENT "Rasterising ${svg} at ${width} px"
        VERBATIM)
    set(${out} ${${out}} ${png} PARENT_SCOPE)
endfunction()
