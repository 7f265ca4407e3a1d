import QtQuick
import QtQuick.Layouts
import Kelmora

// The common card row: title, optional subtitle below it, optional content at the right; a click
// anywhere runs `clicked`.
Rectangle {
    id: row

    property string title
    property string subtitle
    property real titleSize: 14
    property bool clickable: true
    property int minimumHeight: 48
    default property alias trailing: trailingSlot.data

    signal clicked

    implicitWidth: 360
    implicitHeight: Math.max(minimumHeight, content.implicitHeight + 24)
    width: 360
    radius: 16
    color: AppThemes.cardSurface

    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: row.clickable
        cursorShape: row.clickable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: row.clicked()
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 10

            Text {
                objectName: "title"
                Layout.fillWidth: true
                text: row.title
                color: AppThemes.text
                font.family: AppThemes.fontFamily
                font.pixelSize: row.titleSize
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "subtitle"
                Layout.fillWidth: true
                visible: row.subtitle.length > 0
                text: row.subtitle
                color: AppThemes.secondaryText
                font.family: AppThemes.fontFamily
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
        }

        Item {
            id: trailingSlot
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
