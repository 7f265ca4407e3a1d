import QtQuick
import Kelmora

// "Настройки приложения": autostart, window position, theme and language.
ScreenFrame {
    id: screen

    title: "Настройки приложения"

    AppSettingsModel {
        id: app
    }

    SettingsSwitchButton {
        objectName: "autoStartRow"
        title: "Автозапуск приложения"
        subtitle: "Заускать приложение при старте системы"
        titleSize: 16
        value: app.autoStart
        onToggled: {
            const notice = app.toggleAutoStart()
            if (notice.length > 0)
                Toast.show(notice, screen)
        }
    }
    SettingsSwitchButton {
        objectName: "savePositionRow"
        title: "Сохранять положение"
        subtitle: "Сохранять положение окна на экране"
        titleSize: 16
        value: app.savePosition
        onToggled: app.toggleSavePosition()
    }
    ContainerTitle {
        title: "Настройки интерфейса"
    }
    SettingsSwitchButton {
        objectName: "themeRow"
        title: "Тема интерфейса"
        subtitle: ThemeManager.isDark ? "Темная" : "Светлая"
        titleSize: 16
        value: ThemeManager.isDark
        onToggled: ThemeManager.toggleTheme(!ThemeManager.isDark)
    }
    SettingsButton {
        objectName: "languageRow"
        title: "Язык интерфейса"
        subtitle: "Русский"
        titleSize: 16
        showArrow: false
        onTapped: Toast.show(app.chooseLanguage(), screen)
    }

    Component.onCompleted: app.load()
}
