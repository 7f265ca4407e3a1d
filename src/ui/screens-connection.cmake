# The connection screen, the configuration editor and the subscription screens, with their view models.
target_sources(kelmora_ui PRIVATE
    models/connection/PendingAnswer.h
    models/connection/ConfigEditModel.h models/connection/ConfigEditModel.cpp
    models/connection/ConnectionRows.h models/connection/ConnectionRows.cpp
    models/connection/ConnectionScreenModel.h models/connection/ConnectionScreenModel.cpp
    models/connection/SubEditModel.h models/connection/SubEditModel.cpp
    models/connection/SubSettingsModel.h models/connection/SubSettingsModel.cpp
    models/connection/SubscriptionItem.h models/connection/SubscriptionItem.cpp
    models/connection/LatencyBoard.h models/connection/LatencyBoard.cpp
    models/connection/LiveTraffic.h models/connection/LiveTraffic.cpp
)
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
    qml/connection/LatencyText.qml
    qml/connection/LiveTrafficPlate.qml
)
