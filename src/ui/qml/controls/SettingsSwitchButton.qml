import QtQuick
import Kelmora

// A card row with a CustomSwitch showing `value`. A click on the row or on the switch emits toggled()
// once; the owner inverts and stores the value.
SettingsRow {
    id: row

    property bool value: false

    signal toggled

    onClicked: toggled()

    CustomSwitch {
        objectName: "switch"
        value: row.value
        onSwitched: row.toggled()
    }
}
