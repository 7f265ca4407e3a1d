import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmora

// The menu of a configuration row (opened with the right button): its share link to the clipboard,
// or the link as a QR code.
Menu {
    id: menu
    objectName: "configRowMenu"

    property string configId
    property string remarks
    property bool qrAvailable: true

    signal copyLinkRequested(string configId)
    signal qrCodeRequested(string configId, string remarks)

    // Opens the menu for a row at a point of `item`.
    function openFor(id, remarks, item, x, y) {
        menu.configId = id
        menu.remarks = remarks
        menu.popup(item, x, y)
    }

    padding: 4

    background: Rectangle {
        implicitWidth: 250
        radius: 8
        color: AppThemes.cardSurface
        border.color: AppThemes.divider
    }

    component RowMenuItem: MenuItem {
        id: entry
        property string iconName
        property string label
        implicitHeight: 48
        contentItem: RowLayout {
            spacing: 8
            MaterialIcon {
                name: entry.iconName
                size: 22
                color: AppThemes.dark ? "white" : "black"
            }
            Text {
                Layout.fillWidth: true
                text: entry.label
                color: AppThemes.text
                font.family: AppThemes.fontFamily
                font.pixelSize: 14
            }
        }
        background: Rectangle {
            radius: 6
            color: entry.highlighted ? AppThemes.selection : "transparent"
        }
    }

    RowMenuItem {
        objectName: "copyLink"
        iconName: "link"
        label: "Скопировать ссылку"
        onTriggered: menu.copyLinkRequested(menu.configId)
    }
    RowMenuItem {
        objectName: "qrCode"
        iconName: "qr_code"
        label: "QR-код"
        visible: menu.qrAvailable
        height: visible ? implicitHeight : 0
        onTriggered: menu.qrCodeRequested(menu.configId, menu.remarks)
    }
}
