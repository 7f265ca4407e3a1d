import QtQuick
import Kelmora

// The periodic subscription update: on or off, and its interval in minutes.
ScreenFrame {
    id: screen

    title: "Настройки подписок"

    SubSettingsModel {
        id: settings
    }

    SettingsSwitchButton {
        objectName: "autoUpdate"
        title: "Автоматическое обновление подписок"
        subtitle: "Автоматическое обновление подписок в фоновом режиме с указанным интервалом."
        value: settings.autoUpdate
        onToggled: settings.toggleAutoUpdate()
    }

    SettingsInputButton {
        objectName: "interval"
        title: "Интервал автообновления (минут, \nне менее 15)"
        value: settings.interval
        onSubmitted: (text) => settings.submitInterval(text)
    }
}
