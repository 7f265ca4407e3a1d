import QtQuick
import QtQuick.Layouts
import Kelmora

// The end of a card (rounded at the bottom) and, for a subscription, the time of its last update
// under it.
Item {
    id: end

    property string lastUpdate
    property bool showUpdate: true

    width: 360
    height: cap.height + (end.showUpdate ? 26 : 0)

    Rectangle {
        id: cap
        width: parent.width
        height: 16
        radius: 16
        color: AppThemes.cardSurface
        Rectangle {
            width: parent.width
            height: 8
            color: AppThemes.cardSurface
        }
    }

    RowLayout {
        visible: end.showUpdate
        anchors.top: cap.bottom
        anchors.topMargin: 6
        x: 12
        spacing: 4
        MaterialIcon {
            name: "history"
            size: 14
            color: AppThemes.secondaryText
        }
        Text {
            objectName: "lastUpdate"
            text: end.lastUpdate
            color: AppThemes.secondaryText
            font.family: AppThemes.fontFamily
            font.pixelSize: 12
        }
    }
}
