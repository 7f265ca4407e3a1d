# The connection screen, the configuration editor and the subscription screens, with their view models.
target_sources(kelmora_ui PRIVATE
    models/connection/PendingAnswer.h
    models/connection/ConfigEditModel.h models/connection/ConfigEditModel.cpp
    models/connection/ConnectionRows.h models/connection/ConnectionRows.cpp
    models/connection/ConnectionScreenModel.h models/connection/ConnectionScreenModel.cpp
    models/connection/ImportEntries.h models/connection/ImportEntries.cpp
    models/connection/SubEditModel.h models/connection/SubEditModel.cpp
    models/connection/SubSettingsModel.h models/connection/SubSettingsModel.cpp
    models/connection/SubscriptionItem.h models/connection/SubscriptionItem.cpp
    models/connection/ConfigShare.h models/connection/ConfigShare.cpp
    models/connection/QrCodes.h models/connection/QrCodes.cpp
    models/connection/LatencyBoard.h models/connection/LatencyBoard.cpp
    models/connection/LiveTraffic.h models/connection/LiveTraffic.cpp
)

# QR codes: the share dialog draws them (libqrencode), the QR import reads them (zxing-cpp on Linux, where Debian
# ships both; quirc on Windows, as only its sources are served). For Windows scripts/install-mingw-qr.sh
# cross-builds libqrencode and quirc, and a Windows build without one of them
# leaves out what needs it (the "QR-код" entries, or the QR import); the share link stays.
set(kelmora_qr_draw 0)
set(kelmora_qr_read 0)
if(KELMORA_QR)
    find_path(KELMORA_QRENCODE_INCLUDE_DIR qrencode.h)
    find_library(KELMORA_QRENCODE_LIBRARY NAMES qrencode)
    find_package(ZXing QUIET)
    if(KELMORA_QRENCODE_INCLUDE_DIR AND KELMORA_QRENCODE_LIBRARY)
        set(kelmora_qr_draw 1)
        target_include_directories(kelmora_ui SYSTEM PRIVATE ${KELMORA_QRENCODE_INCLUDE_DIR})
        target_link_libraries(kelmora_ui PRIVATE ${KELMORA_QRENCODE_LIBRARY})
    endif()
    if(WIN32 AND NOT ZXing_FOUND)
        # The Windows build reads codes with quirc (install-mingw-qr.sh).
        find_path(KELMORA_QUIRC_INCLUDE_DIR quirc.h)
        find_library(KELMORA_QUIRC_LIBRARY NAMES libquirc.a quirc)
    endif()
    if(ZXing_FOUND)
        set(kelmora_qr_read 1)
        # The static kelmora_ui passes it on to the programs and tests in other folders.
        set_target_properties(ZXing::ZXing PROPERTIES IMPORTED_GLOBAL TRUE)
        target_link_libraries(kelmora_ui PRIVATE ZXing::ZXing)
        target_compile_definitions(kelmora_ui PRIVATE ZX_USE_UTF8)
    elseif(KELMORA_QUIRC_INCLUDE_DIR AND KELMORA_QUIRC_LIBRARY)
        set(kelmora_qr_read 2)
        target_include_directories(kelmora_ui SYSTEM PRIVATE ${KELMORA_QUIRC_INCLUDE_DIR})
        # The static kelmora_ui passes it on to the program.
        target_link_libraries(kelmora_ui PUBLIC ${KELMORA_QUIRC_LIBRARY})
    endif()
    # Read by scripts/package-windows, which names what the package lacks.
    set(KELMORA_MISSING_QR_DRAW "" CACHE INTERNAL "")
    set(KELMORA_MISSING_QR_READ "" CACHE INTERNAL "")
    if(NOT kelmora_qr_draw)
        set(KELMORA_MISSING_QR_DRAW "libqrencode is missing: no \"QR-код\" dialog (scripts/install-mingw-qr.sh)" CACHE INTERNAL "")
    endif()
    if(NOT kelmora_qr_read)
        set(KELMORA_MISSING_QR_READ "the QR code reader is missing: no QR import (scripts/install-mingw-qr.sh)" CACHE INTERNAL "")
    endif()
    if(NOT (kelmora_qr_draw AND kelmora_qr_read))
        if(WIN32)
            message(STATUS "QR codes: libqrencode ${kelmora_qr_draw}, reader ${kelmora_qr_read} "
                           "(scripts/install-mingw-qr.sh builds them for Windows)")
        else()
            message(FATAL_ERROR "QR codes need libqrencode and zxing-cpp (libqrencode-dev, libzxing-dev); "
                                "-DKELMORA_QR=OFF builds without them")
        endif()
    endif()
endif()
target_compile_definitions(kelmora_ui PRIVATE KELMORA_QR_DRAW=${kelmora_qr_draw} KELMORA_QR_READ=${kelmora_qr_read})
target_include_directories(kelmora_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/models/connection)

qt_target_qml_sources(kelmora_ui QML_FILES
    qml/screens/ConfigEditScreen.qml
    qml/screens/SubEditScreen.qml
    qml/screens/SubSettingsScreen.qml
    qml/connection/ConfigItem.qml
    qml/connection/SubscriptionItem.qml
    qml/connection/SubscriptionEnd.qml
    qml/connection/ConnectionHead.qml
    qml/connection/ConnectionMenu.qml
    qml/connection/ConfigSection.qml
    qml/connection/ConfigRowMenu.qml
    qml/dialogs/QrCodeDialog.qml
    qml/connection/LatencyText.qml
    qml/connection/LiveTrafficPlate.qml
)
