import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmora

// The subscription editor: name, address and automatic update of a plain subscription, or the
// provider's card of a subscription with provider information.
ScreenFrame {
    id: screen

    property string argument

    function close() {
        if (screen.StackView.view)
            screen.StackView.view.pop()
    }

    title: editor.state === "ready" ? editor.title : ""
    actions: [
        ToolbarAction {
            objectName: "save"
            visible: editor.state === "ready" && !editor.hasProvider
            icon: "check"
            tooltip: "Сохранить"
            onTriggered: editor.saveSub()
        },
        ToolbarAction {
            objectName: "delete"
            visible: screen.argument.length > 0
            icon: "delete"
            tooltip: "Удалить"
            onTriggered: editor.deleteSub()
        }
    ]

    SubEditModel {
        id: editor
        subscriptionId: screen.argument
        onNotice: (text) => Toast.show(text, screen)
        onCloseRequested: screen.close()
        onConfirmationRequested: (question) => {
            confirm.question = question
            confirm.open()
        }
    }

    BusyIndicator {
        objectName: "reading"
        visible: editor.state === "loading"
        running: visible
        anchors.horizontalCenter: parent.horizontalCenter
    }
    Text {
        objectName: "error"
        visible: editor.state === "error"
        width: 360
        text: "Ошибка: " + editor.errorText
        color: AppThemes.text
        font.family: AppThemes.fontFamily
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }

    ContainerBox {
        visible: editor.state === "ready" && !editor.hasProvider
        SettingsInputText {
            objectName: "name"
            label: "Наименование"
            id: nameInput
            Component.onCompleted: nameInput.field.cursorPosition = 0
            text: editor.name
            Connections {
                target: nameInput.field
                function onTextEdited() { editor.name = nameInput.field.text }
                function onTextChanged() {
                    if (!nameInput.field.activeFocus)
                        nameInput.field.cursorPosition = 0
                }
            }
        }
        SettingsInputText {
            objectName: "url"
            label: "URL"
            id: urlInput
            Component.onCompleted: urlInput.field.cursorPosition = 0
            text: editor.url
            Connections {
                target: urlInput.field
                function onTextEdited() { editor.url = urlInput.field.text }
                function onTextChanged() {
                    if (!urlInput.field.activeFocus)
                        urlInput.field.cursorPosition = 0
                }
            }
        }
        SettingsSwitchButton {
            objectName: "autoUpdate"
            title: "Использовать автообновление"
            value: editor.autoUpdate
            onToggled: editor.toggleAutoUpdate()
        }
    }

    RowLayout {
        visible: editor.state === "ready" && editor.hasProvider
        width: 360
        spacing: 12
        ImageNetwork {
            address: editor.providerLogo
            size: 64
        }
        Text {
            objectName: "providerName"
            Layout.fillWidth: true
            text: editor.providerName
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 20
            font.bold: true
            elide: Text.ElideRight
        }
    }

    Column {
        visible: editor.state === "ready" && editor.hasProvider
                 && (editor.siteUrl.length > 0 || editor.supportUrl.length > 0)
        width: 360
        spacing: 8
        ContainerTitle { title: "Информация" }
        ContainerBox {
            ContainerBoxItem {
                visible: editor.siteUrl.length > 0
                title: "Сайт"
                icon: "public"
                iconColor: AppThemes.accent
                showArrow: false
                onTapped: editor.openUrl(editor.siteUrl)
            }
            Rectangle {
                visible: editor.siteUrl.length > 0 && editor.supportUrl.length > 0
                width: parent.width
                height: 1
                color: AppThemes.divider
            }
            ContainerBoxItem {
                visible: editor.supportUrl.length > 0
                title: "Поддержка"
                icon: "help_outline"
                iconColor: AppThemes.accent
                showArrow: false
                onTapped: editor.openUrl(editor.supportUrl)
            }
        }
    }

    ConfirmDialog {
        id: confirm
        onAnswered: (result) => editor.answer(result)
        onClosed: editor.answer(false)
    }
}
