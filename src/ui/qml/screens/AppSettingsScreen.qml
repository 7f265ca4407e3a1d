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
        value: ThemeManager.isDark
        onToggled: ThemeManager.toggleTheme(!ThemeManager.isDark)
    }
    SettingsButton {
        objectName: "languageRow"
        title: "Язык интерфейса"
        subtitle: "Русский"
        showArrow: false
        onTapped: Toast.show(app.chooseLanguage(), screen)
    }

    Component.onCompleted: app.load()
}
