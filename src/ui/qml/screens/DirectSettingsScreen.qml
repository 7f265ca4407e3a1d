import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmora

// "Сервисы": the services and domain zones that can be sent around the VPN. Both lists are written
// back whenever the screen is left.
ScreenFrame {
    id: screen

    title: "Сервисы"

    component InfoBox: ContainerBox {
        property string message
        property bool withIcon: false
        margin: 16
        RowLayout {
            width: parent.width
            spacing: 12
            MaterialIcon {
                visible: withIcon
                name: "info_outline"
                size: 22
                color: AppThemes.secondaryText
            }
            Text {
                Layout.fillWidth: true
                text: message
                color: AppThemes.secondaryText
                font.family: AppThemes.fontFamily
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
        }
    }
    component RuleList: ContainerBox {
        id: box
        property var rows: []
        signal switched(int index, bool value)
        Repeater {
            model: box.rows
            delegate: Column {
                required property int index
                required property var modelData
                width: box.width
                Divider {
                    visible: index > 0
                }
                Item {
                    width: parent.width
                    height: 48
                    Text {
                        anchors.left: parent.left
                        anchors.leftMargin: 16
                        anchors.right: toggle.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.remarks
                        color: AppThemes.text
                        font.family: AppThemes.fontFamily
                        font.pixelSize: 16
                        elide: Text.ElideRight
                    }
                    CustomSwitch {
                        id: toggle
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        value: modelData.enabled
                        onSwitched: (value) => box.switched(index, value)
                    }
                }
            }
        }
    }

    StackView.onRemoved: direct.leave()

    DirectSettingsModel {
        id: direct
    }

    InfoBox {
        objectName: "directNotice"
        visible: direct.directMode
        withIcon: true
        message: "Весь трафик уже исключен из VPN"
    }
    InfoBox {
        message: "Выберите сервисы и доменные зоны для исключения из VPN"
    }
    ContainerTitle {
        title: "Домены"
    }
    RuleList {
        objectName: "domains"
        rows: direct.domains
        onSwitched: (index, value) => direct.setDomainEnabled(index, value)
    }
    ContainerTitle {
        title: "Сервисы"
    }
    RuleList {
        objectName: "services"
        rows: direct.services
        onSwitched: (index, value) => direct.setServiceEnabled(index, value)
    }

    Component.onCompleted: direct.load()
}
