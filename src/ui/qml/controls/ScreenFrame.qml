import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmora

// The frame every screen shares: a 50-unit toolbar (back arrow, title, action icons) over the page
// background with the screen's scrolling column of cards, 360 wide and centred.
Item {
    id: frame

    property string title
    property bool showBack: true
    property real spacing: 20
    property alias actions: actionRow.data
    property alias footer: footerSlot.data
    default property alias content: column.data

    signal back

    BackgroundContainer {
        anchors.fill: parent
    }

    Rectangle {
        id: toolbar
        objectName: "toolbar"
        width: parent.width
        height: 50
        color: AppThemes.cardSurface
        z: 1

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 16
            spacing: 8

            Item {
                objectName: "backButton"
                visible: frame.showBack
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                MaterialIcon {
                    anchors.centerIn: parent
                    name: "arrow_back"
                    size: 25
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        frame.back()
                        if (frame.StackView.view)
                            frame.StackView.view.pop()
                    }
                }
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: frame.showBack ? 0 : 8
                text: frame.title
                color: AppThemes.text
                font.family: AppThemes.fontFamily
                font.pixelSize: 20
                font.weight: Font.DemiBold
                // A long title beside several actions gets smaller before it is cut.
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 16
                elide: Text.ElideRight
            }
            Row {
                id: actionRow
                spacing: 14
            }
        }
    }

    Flickable {
        id: flickable
        anchors.top: toolbar.bottom
        anchors.bottom: footerSlot.top
        width: parent.width
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * frame.spacing
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // Content drags with the mouse and pen as well as with touch.
        pressDelay: 0

        Column {
            id: column
            y: frame.spacing
            anchors.horizontalCenter: parent.horizontalCenter
            width: 360
            spacing: frame.spacing
        }
    }

    Item {
        id: footerSlot
        anchors.bottom: parent.bottom
        width: parent.width
        height: childrenRect.height
    }
}
