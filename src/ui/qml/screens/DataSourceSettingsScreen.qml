import QtQuick
import Kelmora

// "Файлы георесурсов": the two geo databases with their sizes; a tap lists the categories of one.
ScreenFrame {
    id: screen

    title: "Файлы георесурсов"

    DataSourceModel {
        id: sources
    }

    SettingsButton {
        objectName: "geositeRow"
        title: sources.geositeTitle
        subtitle: sources.geositeSize
        onTapped: {
            categories.title = "geosite"
            categories.text = sources.categories("geosite")
            categories.open()
        }
    }
    SettingsButton {
        objectName: "geoipRow"
        title: sources.geoipTitle
        subtitle: sources.geoipSize
        onTapped: {
            categories.title = "geoip"
            categories.text = sources.categories("geoip")
            categories.open()
        }
    }

    TextDialog {
        id: categories
        objectName: "categories"
    }

    Component.onCompleted: sources.load()
}
