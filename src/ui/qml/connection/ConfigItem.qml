import QtQuick
import QtQuick.Layouts
import Kelmora

// One configuration row inside a card: the name (two lines at most) over its protocol, and an
// information icon that opens the editor. The selected row is filled with the accent colour. The right
// button asks for the row's menu.
Rectangle {
    id: item

    property string configId
    property string remarks
    property string typeName
    property bool selected: false
    property bool divider: false

    signal clicked
    signal infoClicked
    signal menuRequested(real x, real y)

    width: 360
    height: column.implicitHeight + 16
    color: AppThemes.cardSurface

    Rectangle {
        objectName: "divider"
        visible: item.divider
        x: 15
        width: parent.width - 30
        height: 1
        color: AppThemes.divider
    }

    Rectangle {
        objectName: "background"
        anchors.fill: parent
        anchors.topMargin: item.divider ? 1 : 0
        color: item.selected ? "#1a7bff" : "transparent"
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => mouse.button === Qt.RightButton ? item.menuRequested(mouse.x, mouse.y) : item.clicked()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 8

        ColumnLayout {
            id: column
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 5

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 45
                Text {
                    id: title
                    objectName: "title"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    text: item.remarks
                    color: item.selected || AppThemes.dark ? "white" : "black"
                    font.family: AppThemes.fontFamily
                    font.pixelSize: 16
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                }
            }
            Row {
                spacing: 10
                Text {
                    objectName: "type"
                    anchors.verticalCenter: parent.verticalCenter
                    text: item.typeName
                    color: item.selected ? "#e0e0e0" : "#9e9e9e"
                    font.family: AppThemes.fontFamily
                    font.pixelSize: 10
                }
                LatencyText {
                    anchors.verticalCenter: parent.verticalCenter
                    configId: item.configId
                    onAccent: item.selected
                }
            }
        }

        MaterialIcon {
            objectName: "info"
            name: "info_outline"
            size: 28
            color: item.selected || AppThemes.dark ? "white" : "#666666"
            MouseArea {
                anchors.fill: parent
                anchors.margins: -6
                cursorShape: Qt.PointingHandCursor
                onClicked: item.infoClicked()
            }
        }
    }
}
