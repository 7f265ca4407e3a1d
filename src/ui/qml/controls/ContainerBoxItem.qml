import QtQuick
import QtQuick.Layouts
import Kelmora

// A card row: a 30 x 30 icon slot, the title and an optional grey forward arrow; a click emits tapped().
// `icon` names a material icon, or an SVG asset when it starts with "ic_".
Item {
    id: item

    property string title
    property string icon
    property bool showArrow: true
    property real iconSize: 24
    property color iconColor: AppThemes.icon
    readonly property bool assetIcon: icon.startsWith("ic_")

    signal tapped

    implicitWidth: 360
    implicitHeight: 52
    width: parent ? parent.width : 360

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: item.tapped()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        Item {
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            MaterialIcon {
                anchors.centerIn: parent
                visible: !item.assetIcon && item.icon.length > 0
                name: item.icon
                size: item.iconSize
                color: item.iconColor
            }
            AssetIcon {
                anchors.centerIn: parent
                visible: item.assetIcon
                name: item.assetIcon ? item.icon : ""
                size: item.iconSize
                color: item.iconColor
            }
        }
        Text {
            Layout.fillWidth: true
            text: item.title
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 16
            elide: Text.ElideRight
        }
        MaterialIcon {
            visible: item.showArrow
            name: "arrow_forward_ios"
            size: 15
            color: AppThemes.secondaryText
        }
    }
}
