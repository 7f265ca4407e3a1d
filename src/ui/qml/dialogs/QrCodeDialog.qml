import QtQuick
import QtQuick.Layouts
import Kelmora

// A configuration's share link as a QR code. The code is dark on white with its quiet zone in both
// themes, so that a camera reads it from either.
DialogCard {
    id: dialog
    objectName: "qrCodeDialog"

    property string title
    property string link

    contentItem: ColumnLayout {
        spacing: 16

        Text {
            objectName: "qrTitle"
            Layout.fillWidth: true
            Layout.preferredWidth: 300
            text: dialog.title
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 16
            elide: Text.ElideRight
        }
        QrCode {
            id: code
            objectName: "qrImage"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 300
            Layout.preferredHeight: 300
            text: dialog.link
        }
        Text {
            objectName: "qrTooLong"
            visible: !code.valid
            Layout.fillWidth: true
            text: "Ссылка слишком длинная для QR-кода"
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        CustomElevatedButton {
            id: closeButton
            objectName: "closeButton"
            Layout.alignment: Qt.AlignRight
            label: "Закрыть"
            focus: true
            onClicked: dialog.close()
        }
    }

    onOpened: closeButton.forceActiveFocus()
}
