import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmora

// A title and a one-line field pre-filled with `initialText`. "ОК" emits confirmed(text) with the
// field's text (possibly empty) and closes; "Отмена" or a click outside closes without a call.
DialogCard {
    id: dialog

    property string title
    property string initialText
    property string hint: "Введите значение"

    signal confirmed(string text)

    contentItem: ColumnLayout {
        spacing: 16

        Text {
            id: titleText
            Layout.fillWidth: true
            // As wide as the title needs, up to what the narrowest window leaves, so that a long title
            // takes one or two lines instead of three.
            Layout.preferredWidth: Math.max(300, Math.min(titleMetrics.advanceWidth + 2, 380))
            text: dialog.title
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 20
            wrapMode: Text.Wrap

            TextMetrics {
                id: titleMetrics
                font: titleText.font
                text: dialog.title
            }
        }
        TextField {
            id: field
            objectName: "field"
            Layout.fillWidth: true
            placeholderText: dialog.hint
            placeholderTextColor: AppThemes.secondaryText
            color: AppThemes.text
            selectionColor: AppThemes.selection
            selectedTextColor: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 14
            background: Rectangle {
                implicitHeight: 40
                color: "transparent"
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: field.activeFocus ? 2 : 1
                    color: field.activeFocus ? AppThemes.accent : AppThemes.secondaryText
                }
            }
            onAccepted: okButton.clicked()
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            CustomElevatedButton {
                objectName: "cancelButton"
                label: "Отмена"
                onClicked: dialog.close()
            }
            CustomElevatedButton {
                id: okButton
                objectName: "okButton"
                label: "ОК"
                onClicked: {
                    const text = field.text
                    dialog.close()
                    dialog.confirmed(text)
                }
            }
        }
    }

    onAboutToShow: field.text = initialText
    onOpened: field.forceActiveFocus()
}
