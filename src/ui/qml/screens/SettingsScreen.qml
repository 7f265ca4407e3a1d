import QtQuick
import QtQuick.Layouts
import Kelmora

// The settings tab: URL schemes, the settings screens, version information, links and the sponsor.
ScreenFrame {
    id: screen

    title: "Настройки"
    showBack: false

    footer: Navigation {}

    SettingsInfoModel {
        id: info
    }

    ContainerBox {
        ContainerBoxItem {
            objectName: "urlSchemes"
            title: "Схемы URL"
            icon: "ic_link"
            iconSize: 28
            iconColor: AppThemes.accent
            showArrow: false
            onTapped: urlSchemes.open()
        }
    }
    ContainerBox {
        ContainerBoxItem {
            objectName: "subscriptionSettings"
            title: "Настройки подписок"
            icon: "ic_subscriptions"
            iconSize: 26
            iconColor: AppThemes.accent
            onTapped: NavigationRouteManager.push("/settings_sub", "")
        }
        Divider {}
        ContainerBoxItem {
            objectName: "trafficSettings"
            title: "Настройки трафика"
            icon: "settings_input_component"
            iconSize: 26
            iconColor: AppThemes.accent
            onTapped: NavigationRouteManager.push("/settings_traffic", "")
        }
        Divider {}
        ContainerBoxItem {
            objectName: "appSettings"
            title: "Настройки приложения"
            icon: "settings_applications"
            iconSize: 30
            iconColor: AppThemes.accent
            onTapped: NavigationRouteManager.push("/settings_app", "")
        }
        Divider {}
        ContainerBoxItem {
            objectName: "logs"
            title: "Логи"
            icon: "feed"
            iconSize: 30
            iconColor: AppThemes.accent
            onTapped: NavigationRouteManager.push("/settings_logs", "")
        }
    }
    Column {
        width: 360
        spacing: 8
        ContainerTitle {
            title: "Информация"
        }
        ContainerBox {
            InfoRow {
                objectName: "versionRow"
                icon: "info_outline"
                label: "Версия:"
                value: info.version
            }
            Divider {}
            InfoRow {
                objectName: "coreVersionRow"
                icon: "memory"
                label: "Версия sing-box:"
                value: info.coreVersion
            }
            Divider {}
            InfoRow {
                objectName: "hwidRow"
                icon: "fingerprint"
                label: "HWID:"
                value: info.deviceId
            }
        }
    }
    // The links and the sponsor block show only what has an address (or a caption) set.
    ContainerBox {
        objectName: "links"
        visible: info.communityUrl !== "" || info.donateUrl !== "" || info.howToConnectUrl !== ""
        ContainerBoxItem {
            objectName: "communityLink"
            visible: info.communityUrl !== ""
            title: "Сообщество"
            icon: "groups"
            iconSize: 30
            iconColor: AppThemes.accent
            showArrow: false
            onTapped: WindowShell.openUrl(info.communityUrl)
        }
        Divider {
            visible: info.communityUrl !== "" && info.donateUrl !== ""
        }
        ContainerBoxItem {
            objectName: "donateLink"
            visible: info.donateUrl !== ""
            title: "Поддержать разработчиков"
            icon: "favorite"
            iconSize: 30
            iconColor: AppThemes.secondAccent
            showArrow: false
            onTapped: WindowShell.openUrl(info.donateUrl)
        }
        Divider {
            visible: info.howToConnectUrl !== "" && (info.communityUrl !== "" || info.donateUrl !== "")
        }
        ContainerBoxItem {
            objectName: "howToConnectLink"
            visible: info.howToConnectUrl !== ""
            title: "Как подключиться?"
            icon: "help_outline"
            iconSize: 30
            iconColor: AppThemes.accent
            showArrow: false
            onTapped: WindowShell.openUrl(info.howToConnectUrl)
        }
    }
    Item {
        visible: sponsor.visible
        width: 360
        height: 10 // with the column's gap of 20, the sponsor block stands 30 below the cards
    }
    Item {
        id: sponsor
        objectName: "sponsor"
        visible: info.sponsorUrl !== "" || info.sponsorCaption !== ""
        width: 360
        height: sponsorColumn.implicitHeight

        Column {
            id: sponsorColumn
            width: parent.width
            spacing: 8
            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                source: "qrc:/assets/icons/sponsor.png"
                sourceSize.width: 100
                width: 100
                fillMode: Image.PreserveAspectFit
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Разработанно при поддержке\n" + info.sponsorCaption
                color: AppThemes.secondaryText
                font.family: AppThemes.fontFamily
                font.pixelSize: 14
                font.weight: Font.Medium
            }
        }
        MouseArea {
            anchors.fill: parent
            enabled: info.sponsorUrl !== ""
            cursorShape: Qt.PointingHandCursor
            onClicked: WindowShell.openUrl(info.sponsorUrl)
        }
    }

    UrlSchemeDialog {
        id: urlSchemes
        objectName: "urlSchemeDialog"
    }

    Component.onCompleted: {
        info.load()
        Qt.callLater(info.loadCoreVersion) // after the first frame
    }
}
