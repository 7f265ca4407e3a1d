import QtQuick
import Kelmora

// A card 360 wide with rounded corners holding its children one under another.
Rectangle {
    id: box

    property real margin: 0
    default property alias content: column.data

    implicitWidth: 360
    implicitHeight: column.implicitHeight + 2 * margin
    width: 360
    radius: 16
    color: AppThemes.cardSurface

    Column {
        id: column
        x: box.margin
        y: box.margin
        width: box.width - 2 * box.margin
    }
}
