import QtQuick
import QtQuick.Layouts
import Kelmora

// Warns that a system proxy is switched on. "Отключить" emits answered(true); "Пропустить" (not shown
// when skipHidden is set) emits answered(false). A click outside does nothing.
DialogCard {
    id: dialog

    property bool skipHidden: false

    signal answered(bool result)

    function finish(result) {
        answered(result)
        close()
    }

    dismissible: false

    contentItem: ColumnLayout {
        spacing: 16

        Text {
            text: "Предупреждение"
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 22
        }
        Text {
            Layout.preferredWidth: Math.min(420, dialog.parent ? dialog.parent.width - 88 : 420)
            text: "Обнаружены активированные настройки прокси"
            color: AppThemes.secondaryText
            font.family: AppThemes.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            CustomElevatedButton {
                objectName: "skipButton"
                visible: !dialog.skipHidden
                label: "Пропустить"
                onClicked: dialog.finish(false)
            }
            CustomElevatedButton {
                objectName: "disableButton"
                label: "Отключить"
                primary: true
                onClicked: dialog.finish(true)
            }
        }
    }
}
