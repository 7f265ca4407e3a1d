import QtQuick
import Kelmora

// "Настройки трафика": the DNS server and the connection mode.
ScreenFrame {
    id: screen

    title: "Настройки трафика"

    TrafficSettingsModel {
        id: traffic
    }

    SettingsInputButton {
        objectName: "dnsRow"
        title: "VPN DNS"
        value: traffic.dns
        onSubmitted: (text) => traffic.setDns(text)
    }
    SettingsListButton {
        objectName: "modeRow"
        title: "Режим"
        value: traffic.modeText
        options: ["Системный прокси", "Туннель"]
        onSelected: (position) => { if (!traffic.chooseMode(position)) adminDialog.open() }
    }

    AdminDialog {
        id: adminDialog
        objectName: "adminDialog"
    }
}
