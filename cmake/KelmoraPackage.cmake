# What `cmake --install` puts in place on Linux, and the two Debian packages CPack makes of it:
#   kelmora-cli (component cli): bin/kelmora-cli; lib/<triplet>/kelmora/libcore.so, the core library (the programs
#       find it from their own folder); share/kelmora/assets/data, the geo databases and their lists (the programs
#       look for ../share/kelmora/assets beside their own folder); the manual page and the systemd user unit
#       that runs `kelmora-cli run`
#   kelmora (component gui, depends on kelmora-cli): bin/kelmora; the desktop entry (kelmora:// links), AppStream
#       metadata, the icon and the manual page
# Each package has its copyright file (the licences of the embedded fonts and of the GeoLite data) and changelog in
# share/doc/<package>. The package files take their times from SOURCE_DATE_EPOCH when it is set
# (scripts/package-linux sets it from the last commit).
include(KelmoraIcons)

set(kelmora_app_id org.kelmora.Kelmora)
set(kelmora_data ${CMAKE_BINARY_DIR}/assets/data)
set(kelmora_packaging ${CMAKE_BINARY_DIR}/packaging)
set(KELMORA_INSTALLED_BINDIR /usr/bin)

# As a file, not a target: the library is stripped by its own build (its digest is recorded in the programs), and
# CPack's stripping would change it.
install(FILES $<TARGET_FILE:kelmora_core_library> DESTINATION ${KELMORA_CORE_INSTALL_DIR} COMPONENT cli)
install(FILES ${kelmora_data}/geosite.db ${kelmora_data}/geoip.db ${kelmora_data}/geosite_list.txt
              ${kelmora_data}/geoip_list.txt
        DESTINATION share/kelmora/assets/data COMPONENT cli)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/kelmora-cli.service.in ${kelmora_packaging}/kelmora-cli.service
               @ONLY)
install(FILES ${kelmora_packaging}/kelmora-cli.service DESTINATION lib/systemd/user COMPONENT cli)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/${kelmora_app_id}.desktop DESTINATION share/applications
        COMPONENT gui)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${kelmora_app_id}.metainfo.xml
               ${kelmora_packaging}/${kelmora_app_id}.metainfo.xml @ONLY)
install(FILES ${kelmora_packaging}/${kelmora_app_id}.metainfo.xml DESTINATION share/metainfo COMPONENT gui)

install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/icon.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME ${kelmora_app_id}.svg COMPONENT gui)
set(kelmora_package_files)
foreach(size 48 128 256)
    kelmora_rasterise_svg(kelmora_package_files ${PROJECT_SOURCE_DIR}/assets/icons/icon.svg ${size}
                          ${kelmora_packaging}/icons/${size}/${kelmora_app_id}.png)
    install(FILES ${kelmora_packaging}/icons/${size}/${kelmora_app_id}.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT gui)
endforeach()

# The changelog and the manual pages (the copyright file comes from KelmoraCopyright); compressed without a name or time of their own, so that
# the same sources give the same bytes.
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/changelog.in ${kelmora_packaging}/changelog @ONLY)
foreach(page kelmora kelmora-cli)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${page}.1 ${kelmora_packaging}/${page}.1 @ONLY)
endforeach()
function(kelmora_gzip source output)
    add_custom_command(OUTPUT ${output} COMMAND gzip -9nc ${source} > ${output} DEPENDS ${source} VERBATIM)
    set(kelmora_package_files ${kelmora_package_files} ${output} PARENT_SCOPE)
endfunction()
kelmora_gzip(${kelmora_packaging}/changelog ${kelmora_packaging}/changelog.gz)
kelmora_gzip(${kelmora_packaging}/kelmora.1 ${kelmora_packaging}/kelmora.1.gz)
kelmora_gzip(${kelmora_packaging}/kelmora-cli.1 ${kelmora_packaging}/kelmora-cli.1.gz)
add_custom_target(kelmora_package_files ALL DEPENDS ${kelmora_package_files})

install(FILES ${kelmora_packaging}/kelmora-cli.1.gz DESTINATION share/man/man1 COMPONENT cli)
install(FILES ${kelmora_packaging}/kelmora.1.gz DESTINATION share/man/man1 COMPONENT gui)
foreach(component_package cli:kelmora-cli gui:kelmora)
    string(REPLACE ":" ";" pair ${component_package})
    list(GET pair 0 component)
    list(GET pair 1 package)
    install(FILES ${kelmora_packaging}/copyright ${kelmora_packaging}/changelog.gz DESTINATION share/doc/${package}
            COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelmora)
set(CPACK_PACKAGE_VENDOR Kelmora)
set(CPACK_PACKAGE_CONTACT "${KELMORA_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${KELMORA_HOMEPAGE}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli gui)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link come from dpkg-shlibdeps; what is loaded at run time (the QML modules, the
# platform plugins and the SVG image plugin for application icons of the desktop's icon theme) no binary names.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME kelmora-cli)
# The engine points GNOME's proxy settings at itself through GSettings: without the schema there is nothing to
# set, and without a backend GLib keeps the values in memory, where no other program reads them.
set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS "gsettings-desktop-schemas, dconf-gsettings-backend | gsettings-backend")
set(CPACK_DEBIAN_CLI_DESCRIPTION "VPN and proxy client for VLESS, VMess, Trojan and Shadowsocks (command line)
Kelmora keeps server profiles from share links and subscriptions, keeps
routing rules and connects through the selected server, as a local HTTP and
SOCKS proxy or through a TUN interface, with a proxy engine of its own.

This package holds kelmora-cli, the headless program for servers, routers
and scripts: it imports links and subscriptions, writes the engine's
configuration document and connects until it is stopped, also as a systemd
user service. It also holds the engine and its geo databases, which the
window program in the package kelmora uses too.")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME kelmora)
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS
    "kelmora-cli (= ${PROJECT_VERSION}), qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-templates, qml6-module-qtquick-window, qml6-module-qtqml-workerscript, qml6-module-qtquick-dialogs, qml6-module-qt-labs-folderlistmodel, qml6-module-qtqml-models, qml6-module-qtquick-shapes, qml6-module-qtqml, libqt6svg6")
# Wayland sessions, and the desktop's own file dialogs.
set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS
    "qt6-wayland, qt6-gtk-platformtheme | qt6-xdgdesktopportal-platformtheme")
set(CPACK_DEBIAN_GUI_DESCRIPTION "VPN and proxy client for VLESS, VMess, Trojan and Shadowsocks
Kelmora keeps server profiles from share links and subscriptions, keeps
routing rules and connects through the selected server, as a local HTTP and
SOCKS proxy that it sets as the desktop's system proxy or through a TUN
interface, with a proxy engine of its own.

This package holds the window program, with a Russian interface: it lives in
the system tray, opens kelmora:// links and tests the delay through each
server.")
include(CPack)
