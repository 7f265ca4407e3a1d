import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmora

// The URL schemes the program accepts, in read-only fields whose text can be selected and copied.
DialogCard {
    id: dialog

    component SchemeField: TextField {
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        color: Qt.rgba(AppThemes.text.r, AppThemes.text.g, AppThemes.text.b, 200 / 255)
        selectionColor: AppThemes.selection
        font.family: AppThemes.fontFamily
        font.pixelSize: 14
        leftPadding: 16
        rightPadding: 16
        background: Rectangle {
            implicitHeight: 44
            radius: 16
            color: Qt.rgba(0, 0, 0, 60 / 255)
        }
    }
    component SectionTitle: Text {
        color: AppThemes.secondaryText
        font.family: AppThemes.fontFamily
        font.pixelSize: 14
    }

    contentItem: ColumnLayout {
        spacing: 10

        Text {
            Layout.bottomMargin: 6
            text: "Схемы URL"
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 18
        }
        SectionTitle {
            text: "Добавить конфиг".toUpperCase()
        }
        SchemeField {
            Layout.preferredWidth: 380
            text: "kelmora://import/{CONFIG}"
        }
        SectionTitle {
            Layout.topMargin: 6
            text: "Добавить подписку".toUpperCase()
        }
        SchemeField {
            Layout.preferredWidth: 380
            text: "kelmora://import/{URL}"
        }
        CustomElevatedButton {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 6
            label: "OK"
            onClicked: dialog.close()
        }
    }
}
