import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmora

// "Пользовательское правило" of one program. `argument` is the rule's identifier.
ScreenFrame {
    id: screen

    property string argument

    component ReadOnlyField: TextField {
        property string label
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        color: AppThemes.text
        font.family: AppThemes.fontFamily
        font.pixelSize: 14
        topPadding: 18
        leftPadding: 12
        background: Rectangle {
            implicitHeight: 52
            radius: 8
            color: "transparent"
            border.color: AppThemes.secondaryText
            Text {
                x: 12
                y: 4
                text: label
                color: AppThemes.secondaryText
                font.family: AppThemes.fontFamily
                font.pixelSize: 11
            }
        }
    }

    title: "Пользовательское правило"

    actions: [
        ToolbarAction {
            objectName: "saveAction"
            icon: "check"
            tooltip: "Сохранить"
            visible: editor.status === RoutingAppEditModel.Ready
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

    RoutingAppEditModel {
        id: editor
        ruleId: screen.argument
    }

    BusyIndicator {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: editor.status === RoutingAppEditModel.Loading
        running: visible
    }
    Text {
        width: 360
        visible: editor.status === RoutingAppEditModel.Failed
        text: editor.error
        color: AppThemes.text
        font.family: AppThemes.fontFamily
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }
    Column {
        width: 360
        spacing: 10
        visible: editor.status === RoutingAppEditModel.Ready

        ContainerBox {
            margin: 15
            ColumnLayout {
                width: parent.width
                spacing: 10
                RowLayout {
                    spacing: 10
                    AppIcon {
                        size: 40
                        png: editor.icon
                    }
                    ReadOnlyField {
                        objectName: "processName"
                        label: "Приложение"
                        text: editor.processName
                    }
                }
                ReadOnlyField {
                    objectName: "processPath"
                    label: "Путь приложения"
                    text: editor.processPath
                }
            }
        }
        SettingsInputText {
            id: nameField
            objectName: "nameField"
            label: "Наименование"
            field.onTextEdited: editor.name = text
            Connections {
                target: editor
                function onStatusChanged() {
                    if (editor.status === RoutingAppEditModel.Ready)
                        nameField.text = editor.name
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
            title: "Включено"
            value: editor.enabled
            onToggled: editor.enabled = !editor.enabled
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
