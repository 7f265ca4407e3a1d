import QtQuick
import QtQuick.Layouts
import Kelmora

// The card row "Протокол" with the chips "http", "tls" and "quic"; a chip shows whether its name is
// in `selected`, a click emits toggled(name, on).
Rectangle {
    id: row

    property var selected: []

    signal toggled(string name, bool on)

    width: 360
    implicitHeight: 56
    radius: 16
    color: AppThemes.cardSurface

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 8

        Text {
            Layout.fillWidth: true
            text: "Протокол"
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 14
        }
        Repeater {
            model: ["http", "tls", "quic"]
            delegate: Rectangle {
                id: chip
                required property string modelData
                readonly property bool on: row.selected.indexOf(modelData) >= 0
                objectName: "chip_" + modelData
                implicitWidth: label.implicitWidth + (on ? 40 : 24)
                implicitHeight: 32
                radius: 8
                color: on ? Qt.rgba(AppThemes.accent.r, AppThemes.accent.g, AppThemes.accent.b, 0.25) : "transparent"
                border.color: on ? AppThemes.accent : AppThemes.divider
                border.width: 1

                Row {
                    anchors.centerIn: parent
                    spacing: 4
                    MaterialIcon {
                        visible: chip.on
                        name: "check"
                        size: 16
                        color: AppThemes.accent
                    }
                    Text {
                        id: label
                        text: chip.modelData
                        color: AppThemes.text
                        font.family: AppThemes.fontFamily
                        font.pixelSize: 14
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: row.toggled(chip.modelData, !chip.on)
                }
            }
        }
    }
}
