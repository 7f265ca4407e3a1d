import QtQuick
import Kelmora

// "Настройки трафика": the DNS server, whether it is reached through the VPN, and the connection mode.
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
        onSubmitted: (text) => {
            const notice = traffic.setDns(text)
            if (notice.length > 0)
                Toast.show(notice, screen)
        }
    }
    SettingsSwitchButton {
        objectName: "dnsThroughVpnRow"
        title: "DNS через VPN"
        subtitle: "Отправлять запросы DNS через сервер VPN"
        value: traffic.dnsThroughVpn
        onToggled: traffic.toggleDnsThroughVpn()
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
