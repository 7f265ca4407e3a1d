import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmora

// A title over a long selectable text in a scrolling column 300 wide, and the button "Закрыть".
DialogCard {
    id: dialog

    property string title
    property string text

    contentItem: ColumnLayout {
        spacing: 16

        Text {
            text: dialog.title
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 20
        }
        ScrollView {
            Layout.preferredWidth: 300
            Layout.preferredHeight: Math.min(360, body.implicitHeight)
            clip: true
            TextEdit {
                id: body
                objectName: "body"
                width: 300
                readOnly: true
                selectByMouse: true
                text: dialog.text
                color: AppThemes.text
                selectionColor: AppThemes.selection
                font.family: AppThemes.fontFamily
                font.pixelSize: 14
                wrapMode: TextEdit.Wrap
            }
        }
        CustomElevatedButton {
            Layout.alignment: Qt.AlignRight
            label: "Закрыть"
            onClicked: dialog.close()
        }
    }
}
