import QtQuick
import QtTest
import Kelmora

TestCase {
    id: testCase
    name: "Controls"
    when: windowShown
    width: 480
    height: 650
    visible: true

    Component {
        id: switchComponent
        CustomSwitch {}
    }
    Component {
        id: switchRowComponent
        SettingsSwitchButton { title: "Автозапуск" }
    }
    Component {
        id: dropdownComponent
        SettingsDropdownItem { title: "Режим"; options: ["proxy", "direct", "block"] }
    }
    Component {
        id: progressComponent
        CustomProgressbar { width: 200 }
    }
    Component {
        id: buttonComponent
        SettingsButton { title: "Заголовок" }
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }
    Component {
        id: inputRowComponent
        SettingsInputText { label: "Адрес" }
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
    }

    // A value wider than the field ends in an ellipsis until the field is edited; the edited text is
    // then shown itself.
    function test_long_input_value_is_elided_while_not_edited() {
        const row = createTemporaryObject(inputRowComponent, testCase)
        const elided = findChild(row, "elided")
        row.text = "short"
        compare(elided.opacity, 0)
        row.text = "https://subscriptions.example.com/very/long/path/that/does/not/fit/into/the/row?token=0123456789"
        tryCompare(elided, "opacity", 1)
        verify(elided.truncated)
        row.field.forceActiveFocus()
        tryCompare(elided, "opacity", 0)
        compare(row.field.color, AppThemes.text)
    }

    function test_switch_asks_for_the_inverse_and_keeps_its_value() {
        const control = createTemporaryObject(switchComponent, testCase, { value: false })
        const switched = spy(control, "switched")
        mouseClick(control)
        compare(switched.count, 1)
        compare(switched.signalArguments[0][0], true)
        compare(control.value, false)
        control.value = true
        mouseClick(control)
        compare(switched.signalArguments[1][0], false)
        compare(control.value, true)
    }

    function test_switch_row_toggles_once_from_row_or_switch() {
        const row = createTemporaryObject(switchRowComponent, testCase, { value: true })
        const toggled = spy(row, "toggled")
        mouseClick(row, 20, row.height / 2)
        compare(toggled.count, 1)
        mouseClick(findChild(row, "switch"))
        compare(toggled.count, 2)
        compare(row.value, true)
    }

    function test_dropdown_shows_first_option_for_minus_one_and_reports_positions() {
        const row = createTemporaryObject(dropdownComponent, testCase, { selectedIndex: -1 })
        const box = findChild(row, "box")
        compare(box.displayText, "proxy")
        const selected = spy(row, "selected")
        box.activated(2)
        compare(selected.count, 1)
        compare(selected.signalArguments[0][0], 2)
        // The row keeps showing what its owner passed in until the owner redraws it.
        compare(box.displayText, "proxy")
        row.selectedIndex = 1
        compare(box.displayText, "direct")
    }

    function test_progressbar_clamps_data() {
        return [
            { tag: "over one", fraction: 1.7, filled: 200 },
            { tag: "below zero", fraction: -0.2, filled: 0 },
            { tag: "half", fraction: 0.5, filled: 100 },
        ]
    }
    function test_progressbar_clamps(data) {
        const bar = createTemporaryObject(progressComponent, testCase, { fraction: data.fraction })
        compare(findChild(bar, "fill").width, data.filled)
    }

    function test_empty_subtitle_leaves_no_gap() {
        const withSubtitle = createTemporaryObject(buttonComponent, testCase, { subtitle: "Подзаголовок" })
        const without = createTemporaryObject(buttonComponent, testCase, { subtitle: "" })
        verify(!findChild(without, "subtitle").visible)
        verify(without.implicitHeight < withSubtitle.implicitHeight)
        const tapped = spy(without, "tapped")
        mouseClick(without)
        compare(tapped.count, 1)
    }
}
