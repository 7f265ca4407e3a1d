import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Kelmora

// "Маршрутизация приложений": the feature switch and the per-application rules.
ScreenFrame {
    id: screen

    function notify(notice) {
        if (notice.length > 0)
            Toast.show(notice, screen)
    }

    title: "Маршрутизация приложений"

    actions: [
        ToolbarMenu {
            objectName: "addAction"
            icon: "add"
            tooltip: "Добавить"
            entries: [{ icon: "add", label: "Добавить приложение" }, { icon: "add", label: "Добавить из запущенных" }]
            onChosen: (position) => position === 0 ? fileDialog.open() : processDialog.show()
        },
        ToolbarMenu {
            objectName: "moreAction"
            icon: "more_vert"
            tooltip: "Ещё"
            entries: [{ icon: "delete", label: "Очистить" }]
            onChosen: clearDialog.open()
        }
    ]

    StackView.onActivated: apps.load()

    RoutingAppSettingsModel {
        id: apps
    }

    SettingsInfoText {
        visible: apps.proxyMode
        message: "Маршрутизация приложений не работает в режиме прокси"
    }
    SettingsSwitchButton {
        objectName: "featureSwitch"
        title: "Маршрутизация выбранных приложений"
        value: apps.proxyMode ? false : apps.bypassApps
        opacity: apps.proxyMode ? 0.65 : 1
        onToggled: screen.notify(apps.toggleFeature())
    }
    ContainerBox {
        visible: apps.ruleIds.length > 0
        Repeater {
            model: apps.ruleIds
            delegate: Column {
                required property int index
                required property string modelData
                width: 360
                Divider {
                    visible: index > 0
                }
                RulesetAppItem {
                    ruleId: modelData
                    generation: apps.generation
                }
            }
        }
    }

    FileDialog {
        id: fileDialog
        // Programs on Linux have no extension of their own.
        nameFilters: Qt.platform.os === "windows" ? ["Программы (*.exe)"] : []
        onAccepted: screen.notify(apps.addFromFile(selectedFile.toString()))
    }
    ProcessListDialog {
        id: processDialog
        objectName: "processDialog"
        onPicked: (entry) => screen.notify(apps.addFromProcess(entry))
    }
    ConfirmDialog {
        id: clearDialog
        question: "Вы точно хотите всё удалить?"
        onAnswered: (result) => { if (result) apps.clearAll() }
    }

    Component.onCompleted: apps.load()
}
