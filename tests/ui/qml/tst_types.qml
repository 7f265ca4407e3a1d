import QtQuick
import QtTest
import Kelmora

// Every control, dialog and screen of the module loads without errors.
TestCase {
    name: "EveryType"
    when: windowShown
    width: 480
    height: 650
    visible: true

    function test_types_data() {
        return ["MaterialIcon", "SettingsButton", "SettingsSwitchButton", "SettingsDropdownItem", "SettingsInputText",
                "SettingsInputButton", "SettingsListButton", "SettingsInfoText", "ContainerBox", "ContainerBoxItem",
                "ContainerTitle", "BackgroundContainer", "CustomSwitch", "CustomElevatedButton", "CustomProgressbar",
                "ImageNetwork", "ScreenFrame", "Navigation", "TitleStrip", "ToastLayer", "ConfirmDialog", "InputDialog",
                "LoadingDialog", "ProxyDialog", "ListDialog", "ConnectionScreen"].map(n => ({tag: n, type: n}))
    }
    function test_types(data) {
        const obj = Qt.createQmlObject("import Kelmora\n" + data.type + " {}", this)
        verify(obj !== null)
        obj.destroy()
    }
}
