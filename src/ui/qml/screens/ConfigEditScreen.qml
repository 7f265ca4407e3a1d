import QtQuick
import QtQuick.Controls.Basic
import Kelmora

// The configuration editor, opened with the configuration's identifier.
ScreenFrame {
    id: screen

    property string argument

    function close() {
        if (screen.StackView.view)
            screen.StackView.view.pop()
    }

    title: "Настройка конфигурации"
    actions: [
        ToolbarAction {
            objectName: "save"
            icon: "check"
            tooltip: "Сохранить"
            onTriggered: editor.saveConfig()
        },
        ToolbarAction {
            objectName: "delete"
            visible: screen.argument.length > 0
            icon: "delete"
            tooltip: "Удалить"
            onTriggered: editor.deleteConfig()
        }
    ]

    ConfigEditModel {
        id: editor
        configId: screen.argument
        onNotice: (text) => Toast.show(text, screen)
        onCloseRequested: screen.close()
        onConfirmationRequested: (question) => {
            confirm.question = question
            confirm.open()
        }
    }

    BusyIndicator {
        visible: editor.state === "loading"
        running: visible
        anchors.horizontalCenter: parent.horizontalCenter
    }
    Text {
        objectName: "error"
        visible: editor.state === "error"
        width: 360
        text: "Возникла ошибка: " + editor.errorText
        color: AppThemes.text
        font.family: AppThemes.fontFamily
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }
    ConfigSection {
        visible: editor.state === "ready" && known
        editor: editor
    }

    ConfirmDialog {
        id: confirm
        onAnswered: (result) => editor.answer(result)
        onClosed: editor.answer(false)
    }
}
