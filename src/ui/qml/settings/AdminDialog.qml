import QtQuick
import QtQuick.Layouts
import Kelmora

// Tells that "Туннель" needs the program to run with administrator rights.
DialogCard {
    id: dialog

    contentItem: ColumnLayout {
        spacing: 16

        Text {
            Layout.preferredWidth: 300
            text: "Требуются права администратора"
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 20
            wrapMode: Text.Wrap
        }
        Text {
            Layout.preferredWidth: 300
            text: "Для выбора режима \"Туннель\" необходимо перезапустить приложение с правами администратора"
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        CustomElevatedButton {
            objectName: "understoodButton"
            Layout.alignment: Qt.AlignRight
            label: "Понятно"
            onClicked: dialog.close()
        }
    }
}
