import QtQuick
import Kelmora

// "Настройки трафика": the DNS server, whether it is reached through the VPN, the connection mode and the kill
// switch.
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
    SettingsSwitchButton {
        objectName: "killSwitchRow"
        title: "Блокировать трафик без VPN"
        subtitle: "В режиме туннеля не пускать трафик мимо VPN, даже если подключение прервалось"
        value: traffic.killSwitch
        onToggled: traffic.toggleKillSwitch()
    }

    AdminDialog {
        id: adminDialog
        objectName: "adminDialog"
    }
}
