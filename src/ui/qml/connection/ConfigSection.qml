import QtQuick
import Kelmora

// The editor's fields for the configuration's protocol: a first card, "Транспорт" and "Безопасность".
Column {
    id: section

    required property ConfigEditModel editor
    readonly property bool known: editor.editable

    function shows(key) { return editor.shownFields.indexOf(key) >= 0 }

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
        visible: section.shows(key)
        options: section.editor.choices[key] || []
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
        Input { label: "ID"; key: "uuid"; visible: section.shows(key) }
        Choice { title: "Поток"; key: "flow" }
    }

    Item { width: 1; height: 10 }
    ContainerTitle { title: "Транспорт" }
    ContainerBox {
        Choice { title: "Сеть"; key: "transport" }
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
            // room for the long Shadowsocks method names
            boxWidth: options.some(option => option.length > 20) ? 240 : 190
        }
        Input { label: "Пароль"; key: "password"; visible: section.shows(key) }
        Input { label: "SNI"; key: "sni"; visible: section.shows(key) }
        Choice { title: "Fingerprint"; key: "fingerprint" }
        Input { label: "ALPN"; key: "alpn"; visible: section.shows(key) }
        Input { label: "Открытый ключ"; key: "publicKey"; visible: section.shows(key) }
        Input { label: "ShortID"; key: "shortId"; visible: section.shows(key) }
        Flag { title: "Allow insecure"; key: "allowInsecure"; visible: section.shows(key) }
    }
}
