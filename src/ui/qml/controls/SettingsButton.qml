import QtQuick
import Kelmora

// A card row with title, optional subtitle and an optional grey forward arrow; a click anywhere on the
// row emits tapped().
SettingsRow {
    id: button

    property bool showArrow: true

    signal tapped

    minimumHeight: 0
    onClicked: tapped()

    MaterialIcon {
        objectName: "arrow"
        visible: button.showArrow
        name: "arrow_forward_ios"
        size: 15
        color: AppThemes.secondaryText
    }
}
