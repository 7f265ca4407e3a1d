import QtQuick
import QtQuick.Controls.Basic
import Kelmora

// "Пользовательское правило": the editor of one user rule. `argument` is the rule's identifier, empty
// for a new rule.
ScreenFrame {
    id: screen

    property string argument

    title: "Пользовательское правило"

    actions: [
        ToolbarAction {
            objectName: "saveAction"
            icon: "check"
            tooltip: "Сохранить"
            visible: editor.status === RoutingEditModel.Ready
            onTriggered: {
                const notice = editor.save()
                if (notice.length > 0)
                    Toast.show(notice, screen)
                else
                    screen.StackView.view.pop()
            }
        },
        ToolbarAction {
            objectName: "deleteAction"
            icon: "delete"
            tooltip: "Удалить"
            visible: screen.argument.length > 0
            onTriggered: deleteDialog.open()
        }
    ]

    RoutingEditModel {
        id: editor
        ruleId: screen.argument
    }

    BusyIndicator {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: editor.status === RoutingEditModel.Loading
        running: visible
    }
    Text {
        width: 360
        visible: editor.status === RoutingEditModel.Failed
        text: editor.error
        color: AppThemes.text
        font.family: AppThemes.fontFamily
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }
    Column {
        id: form
        width: 360
        spacing: 10
        visible: editor.status === RoutingEditModel.Ready

        Repeater {
            model: [
                { label: "Наименование", hint: "", field: "remarks" },
                { label: "Домен", hint: "site.com", field: "domain" },
                { label: "Доменный суффикс", hint: ".com", field: "domainSuffix" },
                { label: "Ключевое слово", hint: "site", field: "domainKeyword" },
                { label: "Регулярное выражение", hint: "^stun\\\\..+", field: "domainRegex" },
                { label: "IP", hint: "192.168.0.1,10.0.0.0/24", field: "ip" },
                { label: "Порт", hint: "80,443", field: "port" },
                { label: "Geosite", hint: "google", field: "geosite" },
                { label: "Geoip", hint: "ru", field: "geoip" }
            ]
            delegate: SettingsInputText {
                required property var modelData
                objectName: "field_" + modelData.field
                label: modelData.label
                hint: modelData.hint
                function fill() {
                    if (editor.status === RoutingEditModel.Ready)
                        text = editor.text(modelData.field)
                }
                field.onTextEdited: editor.setText(modelData.field, text)
                Component.onCompleted: fill()
                Connections {
                    target: editor
                    function onStatusChanged() { fill() }
                }
            }
        }
        SettingsDropdownItem {
            objectName: "networkBox"
            title: "Сеть"
            options: ["", "tcp", "udp"]
            boxWidth: 70
            selectedIndex: editor.networkIndex
            onSelected: (position) => editor.chooseNetwork(position)
        }
        ProtocolChips {
            objectName: "chips"
            selected: editor.protocols
            onToggled: (name, on) => editor.setProtocol(name, on)
        }
        SettingsDropdownItem {
            objectName: "outboundBox"
            title: "Подключение"
            options: ["Проксируемое", "Прямое", "Блокируемое"]
            boxWidth: 125
            selectedIndex: editor.outboundIndex
            onSelected: (position) => editor.chooseOutbound(position)
        }
        SettingsSwitchButton {
            objectName: "enabledSwitch"
            title: "Включено"
            value: editor.enabled
            onToggled: editor.enabled = !editor.enabled
        }
        SettingsSwitchButton {
            objectName: "lockedSwitch"
            title: "Сохранять это правило"
            value: editor.locked
            onToggled: editor.locked = !editor.locked
        }
    }

    ConfirmDialog {
        id: deleteDialog
        question: "Вы точно хотите удалить?"
        onAnswered: (result) => {
            if (!result)
                return
            editor.remove()
            screen.StackView.view.pop()
        }
    }

    Component.onCompleted: editor.load()
}
