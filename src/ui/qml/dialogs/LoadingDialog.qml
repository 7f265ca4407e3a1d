import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Kelmora

// A spinning progress indicator on a 140 x 140 card. Not dismissible: the caller closes it when its
// long operation ends.
Popup {
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.NoAutoClose
    padding: 0
    width: 140
    height: 140

    background: Rectangle {
        radius: 16
        color: AppThemes.cardSurface
    }
    T.Overlay.modal: Rectangle {
        color: "#80000000"
    }

    contentItem: Item {
        BusyIndicator {
            anchors.centerIn: parent
            width: 56
            height: 56
            running: true
            palette.dark: AppThemes.accent
        }
    }
}
