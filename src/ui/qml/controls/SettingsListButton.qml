import QtQuick
import Kelmora

// A card row showing the current value as its subtitle. A click opens a list of the options as radio
// choices (the first equal to the value is marked); choosing one emits selected(position).
SettingsRow {
    id: row

    property string value
    property var options: []

    signal selected(int position)

    minimumHeight: 0
    subtitle: value
    onClicked: dialog.open()

    ListDialog {
        id: dialog
        objectName: "dialog"
        title: row.title
        options: row.options
        markedIndex: row.options.indexOf(row.value)
        onChosen: (position) => row.selected(position)
    }
}
