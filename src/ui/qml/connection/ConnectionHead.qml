import QtQuick
import QtQuick.Layouts
import Kelmora

// The fixed top of the connection screen's list: the elapsed time, the connect button, the status and
// the routing card.
Column {
    id: head

    required property ConnectionScreenModel model

    width: 360
    spacing: 0

    Item { width: 1; height: 20 }
    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Время подключения"
        color: AppThemes.text
        font.family: "Inter"
        font.pixelSize: 22
    }
    Item { width: 1; height: 5 }
    Text {
        objectName: "elapsed"
        anchors.horizontalCenter: parent.horizontalCenter
        text: head.model.elapsedText
        color: AppThemes.text
        font.family: "Inter"
        font.pixelSize: 26
        font.letterSpacing: 3
    }
    Item { width: 1; height: 20 }
    Rectangle {
        objectName: "connectButton"
        // Inactive while a connect or disconnect runs, whether it came from here or from a control link.
        enabled: !head.model.isConnecting
        opacity: enabled ? 1 : 0.6
        anchors.horizontalCenter: parent.horizontalCenter
        width: 90
        height: 90
        radius: 16
        color: AppThemes.cardSurface
        MaterialIcon {
            objectName: "connectIcon"
            anchors.fill: parent
            anchors.margins: 15
            name: head.model.buttonIcon
            size: 60
            color: head.model.buttonColor
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: head.model.toggleConnection()
        }
    }
    Item { width: 1; height: 20 }
    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: status.implicitWidth + 32
        height: status.implicitHeight + 16
        radius: 16
        color: AppThemes.cardSurface
        Text {
            id: status
            objectName: "status"
            anchors.centerIn: parent
            text: head.model.statusText
            color: AppThemes.text
            font.family: "Inter"
            font.pixelSize: 14
            horizontalAlignment: Text.AlignHCenter
        }
    }
    Item { width: 1; height: 10; visible: LiveTraffic.connected }
    LiveTrafficPlate {
        objectName: "liveTraffic"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: LiveTraffic.connected
    }
    Item { width: 1; height: 20 }
    ContainerBox {
        ContainerBoxItem {
            title: "Маршрутизация"
            icon: "call_split"
            iconSize: 30
            iconColor: "#1a7bff"
            onTapped: NavigationRouteManager.push("/routing", "")
        }
        Rectangle {
            width: parent.width
            height: 1
            color: AppThemes.divider
        }
        ContainerBoxItem {
            title: "Сервисы"
            icon: "route"
            iconSize: 30
            iconColor: "#1a7bff"
            onTapped: NavigationRouteManager.push("/direct_service", "")
        }
    }
}
