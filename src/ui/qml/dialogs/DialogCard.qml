import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Kelmora

// The common form of the dialogs: modal, centred over the window, on a rounded card. A click outside
// closes it unless `dismissible` is false.
Popup {
    id: dialog

    property bool dismissible: true

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    padding: 24
    width: Math.min(parent ? parent.width - 40 : 360, Math.max(300, implicitContentWidth + 2 * padding))
    closePolicy: dismissible ? Popup.CloseOnEscape | Popup.CloseOnPressOutside : Popup.NoAutoClose

    background: Rectangle {
        radius: 16
        color: AppThemes.cardSurface
        // In the dark theme the card colour alone melts into the cards below the dialog.
        border.width: AppThemes.dark ? 1 : 0
        border.color: "#4a454c"
    }
    T.Overlay.modal: Rectangle {
        color: "#80000000"
    }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 } }
}
