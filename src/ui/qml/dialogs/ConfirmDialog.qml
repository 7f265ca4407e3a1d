import QtQuick
import QtQuick.Layouts
import Kelmora

// Asks a question. "Да" emits answered(true), "Отмена" answered(false); closed from outside it emits
// nothing, and callers go on only on true.
DialogCard {
    id: dialog

    property string question

    signal answered(bool result)

    function finish(result) {
        answered(result)
        close()
    }

    contentItem: ColumnLayout {
        spacing: 20

        Text {
            objectName: "question"
            Layout.fillWidth: true
            Layout.preferredWidth: 300
            text: dialog.question
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 16
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            CustomElevatedButton {
                id: cancelButton
                objectName: "cancelButton"
                label: "Отмена"
                focus: true
                onClicked: dialog.finish(false)
            }
            CustomElevatedButton {
                objectName: "yesButton"
                label: "Да"
                onClicked: dialog.finish(true)
            }
        }
    }

    onOpened: cancelButton.forceActiveFocus()
}
