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
            objectName: "copyLink"
            visible: screen.argument.length > 0
            icon: "link"
            tooltip: "Скопировать ссылку"
            onTriggered: share.copyLink(screen.argument)
        },
        ToolbarAction {
            objectName: "qrCode"
            visible: screen.argument.length > 0 && share.qrDrawable
            icon: "qr_code"
            tooltip: "QR-код"
            onTriggered: qrDialog.show()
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

    // Sharing gives the stored configuration, as it was last saved.
    ConfigShare {
        id: share
        onNotice: (text) => Toast.show(text, screen)
    }
    QrCodeDialog {
        id: qrDialog
        function show() {
            const text = share.link(screen.argument)
            if (text.length === 0)
                return
            qrDialog.title = editor.fields.name ?? ""
            qrDialog.link = text
            qrDialog.open()
        }
    }

    ConfirmDialog {
        id: confirm
        onAnswered: (result) => editor.answer(result)
        onClosed: editor.answer(false)
    }
}
