import QtQuick
import Kelmora

// Shown for a route whose screen is not part of the program yet: an empty screen frame. The settings
// tab keeps the navigation bar, as the tab itself will.
ScreenFrame {
    property string route
    property string argument
    readonly property bool mainTab: route === "/settings"

    showBack: !mainTab
    footer: Loader {
        width: parent ? parent.width : 0
        active: mainTab
        sourceComponent: Navigation {}
    }
}
