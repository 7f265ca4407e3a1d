import QtQuick
import Kelmora

// The editor's fields for the configuration's protocol: a first card, "Транспорт" and "Безопасность".
Column {
    id: section

    required property ConfigEditModel editor
    readonly property string type: editor.configType
    readonly property bool vless: type === "VLESS"
    readonly property bool vmess: type === "VMESS"
    readonly property bool trojan: type === "TROJAN"
    readonly property bool shadowsocks: type === "SHADOWSOCKS"
    readonly property bool known: vless || vmess || trojan || shadowsocks

    width: 360
    spacing: 10
    visible: known

    component Input: SettingsInputText {
        id: input
        property string key
        objectName: "input_" + key
        text: section.editor.fields[key] || ""
        Component.onCompleted: input.field.cursorPosition = 0
        Connections {
            target: input.field
            function onTextEdited() { section.editor.setField(input.key, input.field.text) }
            // A filled-in text shows its beginning.
            function onTextChanged() {
                if (!input.field.activeFocus)
                    input.field.cursorPosition = 0
            }
        }
    }

    component Choice: SettingsDropdownItem {
        property string key
        objectName: "choice_" + key
        boxWidth: 190
        selectedIndex: section.editor.indexOf(options, section.editor.fields[key] || "")
        onSelected: (position) => section.editor.choose(key, options, position)
    }

    component Flag: SettingsSwitchButton {
        property string key
        objectName: "flag_" + key
        value: section.editor.fields[key] === true
        onToggled: section.editor.setField(key, !value)
    }

    ContainerBox {
        Input { label: "Наименование"; key: "name" }
        Input { label: "Адрес"; key: "address" }
        Input { label: "Порт"; key: "port" }
        Input { label: "ID"; key: "uuid"; visible: section.vless || section.vmess }
        Choice { title: "Поток"; key: "flow"; options: section.editor.flowOptions; visible: section.vless }
    }

    Item { width: 1; height: 10 }
    ContainerTitle { title: "Транспорт" }
    ContainerBox {
        Choice {
            title: "Сеть"
            key: "transport"
            options: section.shadowsocks ? section.editor.networkOptions : section.editor.transportOptions
        }
        Input { label: "Path"; key: "wsPath"; visible: section.editor.transportRows.indexOf(key) >= 0 }
        Input { label: "Host"; key: "wsHost"; visible: section.editor.transportRows.indexOf(key) >= 0 }
        Input { label: "Host"; key: "httpHost"; visible: section.editor.transportRows.indexOf(key) >= 0 }
        Input { label: "Path"; key: "httpPath"; visible: section.editor.transportRows.indexOf(key) >= 0 }
        Input { label: "Service name"; key: "serviceName"; visible: section.editor.transportRows.indexOf(key) >= 0 }
        Flag {
            title: "Permit without stream"
            key: "permitWithoutStream"
            visible: section.editor.transportRows.indexOf(key) >= 0
        }
    }

    Item { width: 1; height: 10 }
    ContainerTitle { title: "Безопасность" }
    ContainerBox {
        Choice {
            title: "Шифрование"
            key: "security"
            options: section.vmess ? section.editor.cipherOptions
                   : section.shadowsocks ? section.editor.methodOptions : section.editor.securityOptions
            boxWidth: section.shadowsocks ? 240 : 190
        }
        Input { label: "Пароль"; key: "password"; visible: section.trojan || section.shadowsocks }
        Input { label: "SNI"; key: "sni"; visible: !section.shadowsocks }
        Choice { title: "Fingerprint"; key: "fingerprint"; options: section.editor.fingerprintOptions; visible: !section.shadowsocks }
        Input { label: "ALPN"; key: "alpn"; visible: !section.shadowsocks }
        Input { label: "Открытый ключ"; key: "publicKey"; visible: section.vless || section.trojan }
        Input { label: "ShortID"; key: "shortId"; visible: section.vless || section.trojan }
        Flag { title: "Allow insecure"; key: "allowInsecure"; visible: !section.shadowsocks }
    }
}
