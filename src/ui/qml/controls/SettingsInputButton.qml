import QtQuick
import Kelmora

// A card row showing the current value as its subtitle. A click opens an InputDialog pre-filled with
// the value; "ОК" emits submitted(text).
SettingsRow {
    id: row

    property string value

    signal submitted(string text)

    titleSize: 16
    minimumHeight: 0
    subtitle: value
    onClicked: dialog.open()

    InputDialog {
        id: dialog
        objectName: "dialog"
        title: row.title
        initialText: row.value
        onConfirmed: (text) => row.submitted(text)
    }
}
