import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmora

// The options of a SettingsListButton as radio choices under a 20-unit title. Choosing one emits
// chosen(position) and closes; a click outside closes without a call.
DialogCard {
    id: dialog

    property string title
    property var options: []
    property int markedIndex: -1

    signal chosen(int position)

    contentItem: ColumnLayout {
        spacing: 8

        Text {
            Layout.fillWidth: true
            Layout.preferredWidth: 300
            Layout.bottomMargin: 8
            text: dialog.title
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 20
            wrapMode: Text.Wrap
        }
        Repeater {
            model: dialog.options
            delegate: RadioButton {
                required property int index
                required property string modelData
                objectName: "option" + index
                Layout.fillWidth: true
                checkable: false
                checked: index === dialog.markedIndex
                text: modelData
                font.family: AppThemes.fontFamily
                font.pixelSize: 14
                palette.text: AppThemes.text
                palette.windowText: AppThemes.text
                palette.base: AppThemes.cardSurface
                palette.dark: AppThemes.accent
                onClicked: {
                    dialog.close()
                    dialog.chosen(index)
                }
            }
        }
    }
}
