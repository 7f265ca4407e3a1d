import QtQuick
import QtQuick.Controls.Basic
import Kelmora

// "Маршрутизация": the global mode, the domain strategy and the user's rules.
ScreenFrame {
    id: screen

    title: "Маршрутизация"

    actions: [
        ToolbarAction {
            objectName: "addAction"
            icon: "add"
            tooltip: "Добавить"
            onTriggered: NavigationRouteManager.push("/edit_routing", "")
        },
        ToolbarAction {
            objectName: "dataSourceAction"
            icon: "source"
            tooltip: "Файлы георесурсов"
            onTriggered: NavigationRouteManager.push("/routing_data_source", "")
        },
        ToolbarMenu {
            objectName: "moreAction"
            icon: "more_vert"
            tooltip: "Ещё"
            entries: [{ icon: "delete", label: "Очистить" }]
            onChosen: clearDialog.open()
        }
    ]

    StackView.onActivated: routing.load()

    RoutingSettingsModel {
        id: routing
    }

    SettingsButton {
        title: "Маршрутизация приложений"
        onTapped: NavigationRouteManager.push("/per_app_proxy", "")
    }
    SettingsDropdownItem {
        objectName: "modeBox"
        title: "Общий режим"
        options: ["Всё через VPN", "Всё напрямую", "Блокировать трафик"]
        boxWidth: 170
        selectedIndex: routing.modeIndex
        onSelected: (position) => routing.chooseMode(position)
    }
    SettingsDropdownItem {
        objectName: "strategyBox"
        title: "Доменная стратегия"
        options: ["AsIs", "IPIfNonMatch", "IPOnDemand"]
        selectedIndex: options.indexOf(routing.domainStrategy)
        onSelected: (position) => routing.chooseDomainStrategy(position)
    }
    ContainerTitle {
        title: "Пользовательские правила"
    }
    Column {
        width: 360
        spacing: 10
        Repeater {
            model: routing.ruleIds
            delegate: RulesetItem {
                required property string modelData
                ruleId: modelData
                generation: routing.generation
            }
        }
    }

    ConfirmDialog {
        id: clearDialog
        objectName: "clearDialog"
        question: "Вы точно хотите всё удалить?"
        onAnswered: (result) => { if (result) routing.clearUnlocked() }
    }

    Component.onCompleted: routing.load()
}
