import QtQuick
import QtQuick.Layouts
import Kelmora

// The top of a subscription's card: the provider (logo and name) or the subscription's name with the
// update and editor actions, the traffic bar with the expiry, and the coloured announcement. The
// card's configurations follow as rows of their own, and SubscriptionEnd closes it.
Item {
    id: item

    property string subscriptionId
    property string title
    property string logo
    property bool hasProvider: false
    property string trafficText
    property real fraction: 0
    property string expiryText
    property bool expired: false
    property string announce
    property string announceUrl

    signal editRequested
    signal updateRequested
    signal announceClicked
    signal latencyRequested
    signal sortRequested

    width: 360
    height: column.implicitHeight + 12

    // Rounded at the top only: the card goes on below.
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: AppThemes.cardSurface
    }
    Rectangle {
        y: 16
        width: parent.width
        height: parent.height - 16
        color: AppThemes.cardSurface
    }

    ColumnLayout {
        id: column
        x: 16
        y: 6
        width: parent.width - 32
        spacing: 8

        Item {
            objectName: "header"
            Layout.fillWidth: true
            Layout.preferredHeight: 44

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: item.editRequested()
            }
            RowLayout {
                anchors.fill: parent
                spacing: 8
                ImageNetwork {
                    visible: item.hasProvider && item.logo.length > 0
                    Layout.alignment: Qt.AlignVCenter
                    address: item.hasProvider ? item.logo : ""
                    size: 23
                }
                Text {
                    objectName: "title"
                    Layout.fillWidth: true
                    text: item.title
                    color: AppThemes.text
                    font.family: AppThemes.fontFamily
                    font.pixelSize: 16
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                }
                MaterialIcon {
                    objectName: "latencyTest"
                    name: "network_check"
                    size: 24
                    color: AppThemes.accent
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -4
                        cursorShape: Qt.PointingHandCursor
                        onClicked: item.latencyRequested()
                    }
                }
                MaterialIcon {
                    objectName: "sortByLatency"
                    name: "sort"
                    size: 24
                    color: AppThemes.accent
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -4
                        cursorShape: Qt.PointingHandCursor
                        onClicked: item.sortRequested()
                    }
                }
                MaterialIcon {
                    objectName: "refresh"
                    name: "refresh"
                    size: 24
                    color: AppThemes.accent
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -6
                        cursorShape: Qt.PointingHandCursor
                        onClicked: item.updateRequested()
                    }
                }
                MaterialIcon {
                    name: "arrow_forward_ios"
                    size: 15
                    color: AppThemes.secondaryText
                }
            }
        }

        RowLayout {
            objectName: "traffic"
            visible: item.trafficText.length > 0
            Layout.fillWidth: true
            spacing: 10

            CustomProgressbar {
                Layout.preferredWidth: item.expiryText.length > 0 ? 150 : parent.width
                fraction: item.fraction
                // The light theme's track is as white as the card: an edge keeps the bar visible.
                Rectangle {
                    anchors.fill: parent
                    visible: !AppThemes.dark
                    radius: 4
                    color: "transparent"
                    border.color: "#c8c8c8"
                }
                Text {
                    anchors.centerIn: parent
                    text: item.trafficText
                    // The theme's text colour reads on the accent fill and on the track of both themes
                    // (white on the light theme's white track could not be read).
                    color: AppThemes.text
                    font.family: AppThemes.fontFamily
                    font.pixelSize: 11
                }
            }
            Text {
                objectName: "expiry"
                visible: item.expiryText.length > 0
                Layout.fillWidth: true
                Layout.preferredHeight: 20
                text: item.expiryText
                color: item.expired ? "#ee4444" : AppThemes.text
                font.family: AppThemes.fontFamily
                font.pixelSize: 12
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 7
                verticalAlignment: Text.AlignVCenter
                horizontalAlignment: Text.AlignRight
            }
        }

        Item {
            objectName: "announcement"
            visible: item.announce.length > 0
            Layout.fillWidth: true
            Layout.preferredHeight: announceText.implicitHeight

            Text {
                id: announceText
                width: parent.width - (link.visible ? link.width + 6 : 0)
                text: item.announce
                textFormat: Text.StyledText
                color: AppThemes.text
                font.family: AppThemes.fontFamily
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
            MaterialIcon {
                id: link
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: item.announceUrl.length > 0
                name: "open_in_new"
                size: 16
                color: AppThemes.secondaryText
            }
            MouseArea {
                anchors.fill: parent
                enabled: item.announceUrl.length > 0
                cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: item.announceClicked()
            }
        }
    }
}
