import QtQuick
import Kelmora

// While connected: the upload and download speed of the last second and the totals of this connection,
// refreshed once a second.
Rectangle {
    id: plate

    width: 360
    height: grid.implicitHeight + 20
    radius: 16
    color: AppThemes.cardSurface

    Grid {
        id: grid
        anchors.centerIn: parent
        columns: 3
        columnSpacing: 14
        rowSpacing: 6
        verticalItemAlignment: Grid.AlignVCenter

        Item { width: 1; height: 1 }
        Text {
            text: "Отдача"
            color: AppThemes.secondaryText
            font.family: AppThemes.fontFamily
            font.pixelSize: 12
        }
        Text {
            text: "Загрузка"
            color: AppThemes.secondaryText
            font.family: AppThemes.fontFamily
            font.pixelSize: 12
        }

        Text {
            text: "Скорость"
            color: AppThemes.secondaryText
            font.family: AppThemes.fontFamily
            font.pixelSize: 12
        }
        TrafficFigure { figureName: "uplinkSpeed"; icon: "arrow_upward"; text: LiveTraffic.uplinkSpeed }
        TrafficFigure { figureName: "downlinkSpeed"; icon: "arrow_downward"; text: LiveTraffic.downlinkSpeed }

        Text {
            text: "Всего"
            color: AppThemes.secondaryText
            font.family: AppThemes.fontFamily
            font.pixelSize: 12
        }
        TrafficFigure { figureName: "uplinkTotal"; icon: "arrow_upward"; text: LiveTraffic.uplinkTotal }
        TrafficFigure { figureName: "downlinkTotal"; icon: "arrow_downward"; text: LiveTraffic.downlinkTotal }
    }

    component TrafficFigure: Row {
        id: figure
        property string figureName
        property string icon
        property string text
        width: 110
        spacing: 2
        MaterialIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: figure.icon
            size: 14
            color: AppThemes.accent
        }
        Text {
            objectName: figure.figureName
            anchors.verticalCenter: parent.verticalCenter
            text: figure.text
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 14
        }
    }
}
