import QtQuick
import QtQuick.Controls.Basic
import Kelmora

// A card row with a drop-down box at the right. `selectedIndex` -1 shows the first option; choosing an
// entry emits selected(position) with its 0-based position in `options`.
SettingsRow {
    id: row

    property int selectedIndex: -1
    property var options: []
    property real boxWidth: 150

    signal selected(int position)

    clickable: false

    ComboBox {
        id: box
        objectName: "box"
        width: row.boxWidth
        height: 30
        model: row.options
        currentIndex: row.options.length === 0 ? -1 : Math.max(0, Math.min(row.selectedIndex, row.options.length - 1))
        displayText: currentIndex < 0 ? "-" : row.options[currentIndex]
        font.family: AppThemes.fontFamily
        font.pixelSize: 14
        // Keep showing what the owner passed in; the owner redraws with the new position.
        onActivated: (index) => {
            currentIndex = Qt.binding(() => row.options.length === 0 ? -1
                : Math.max(0, Math.min(row.selectedIndex, row.options.length - 1)))
            row.selected(index)
        }

        background: Item {}
        contentItem: Text {
            rightPadding: box.indicator.width + 4
            text: box.displayText
            font: box.font
            color: AppThemes.text
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        indicator: MaterialIcon {
            x: box.width - width
            y: (box.height - height) / 2
            name: "arrow_drop_down"
            size: 22
        }
        delegate: ItemDelegate {
            required property int index
            required property string modelData
            width: box.popup.width
            height: 40
            highlighted: box.highlightedIndex === index
            contentItem: Text {
                text: modelData
                color: AppThemes.text
                font.family: AppThemes.fontFamily
                font.pixelSize: 14
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                color: highlighted ? AppThemes.selection : "transparent"
            }
        }
        popup: Popup {
            y: box.height
            width: Math.max(box.width, 160)
            implicitHeight: Math.min(contentItem.implicitHeight, 320)
            padding: 4
            contentItem: ListView {
                clip: true
                implicitHeight: contentHeight
                model: box.popup.visible ? box.delegateModel : null
                currentIndex: box.highlightedIndex
            }
            background: Rectangle {
                radius: 8
                color: AppThemes.cardSurface
                border.color: AppThemes.divider
            }
        }
    }
}
