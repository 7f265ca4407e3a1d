import QtQuick
import QtQuick.Layouts
import Kelmora

// One per-application rule: the program's icon, the rule's name and switch; a tap opens its editor.
Item {
    id: item

    property string ruleId
    property int generation

    width: parent ? parent.width : 360
    height: 48

    onGenerationChanged: rule.load()

    RulesetAppItemModel {
        id: rule
        ruleId: item.ruleId
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: NavigationRouteManager.push("/edit_app_routing", item.ruleId)
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 11
        anchors.rightMargin: 16
        spacing: 10

        AppIcon {
            Layout.margins: 5
            size: 32
            png: rule.icon
        }
        Text {
            objectName: "remarks"
            Layout.fillWidth: true
            text: rule.remarks
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 16
            elide: Text.ElideRight
        }
        CustomSwitch {
            objectName: "switch"
            value: rule.enabled
            onSwitched: (value) => rule.setEnabled(value)
        }
    }
}
