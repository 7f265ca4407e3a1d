# The routing, per-application routing, settings and log screens with their view models.
qt_target_qml_sources(kelmora_ui QML_FILES
    qml/screens/RoutingSettingsScreen.qml
    qml/screens/RoutingEditScreen.qml
    qml/screens/DirectSettingsScreen.qml
    qml/screens/DataSourceSettingsScreen.qml
    qml/screens/RoutingAppSettingsScreen.qml
    qml/screens/RoutingAppEditScreen.qml
    qml/screens/SettingsScreen.qml
    qml/screens/TrafficSettingsScreen.qml
    qml/screens/AppSettingsScreen.qml
    qml/screens/AppLogsScreen.qml
    qml/settings/RulesetItem.qml
    qml/settings/RulesetAppItem.qml
    qml/settings/ProtocolChips.qml
    qml/settings/AppIcon.qml
    qml/settings/Divider.qml
    qml/settings/ProcessListDialog.qml
    qml/settings/TextDialog.qml
    qml/settings/UrlSchemeDialog.qml
    qml/settings/AdminDialog.qml
    qml/settings/InfoRow.qml
    qml/settings/MarqueeText.qml
    qml/settings/ToolbarMenu.qml
)
target_sources(kelmora_ui PRIVATE
    models/settings/SettingsStores.h
    models/settings/RoutingModels.h models/settings/RoutingModels.cpp
    models/settings/DirectSettingsModel.h models/settings/DirectSettingsModel.cpp
    models/settings/DataSourceModel.h models/settings/DataSourceModel.cpp
    models/settings/AppRoutingModels.h models/settings/AppRoutingModels.cpp
    models/settings/ProcessListModel.h models/settings/ProcessListModel.cpp
    models/settings/PngImage.h models/settings/PngImage.cpp
    models/settings/SettingsScreenModels.h models/settings/SettingsScreenModels.cpp
    models/settings/LogListModel.h models/settings/LogListModel.cpp
)
target_include_directories(kelmora_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/models/settings)
