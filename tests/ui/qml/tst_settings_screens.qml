import QtQuick
import QtTest
import Kelmora

TestCase {
    id: testCase
    name: "SettingsScreens"
    when: windowShown
    width: 480
    height: 650
    visible: true

    Component {
        id: marqueeComponent
        MarqueeText { width: 120 }
    }
    Component {
        id: logsComponent
        AppLogsScreen { width: 480; height: 650 }
    }

    Component {
        id: settingsComponent
        SettingsScreen { width: 480; height: 650 }
    }

    // A fresh profile has no link or sponsor addresses: nothing of them shows. The core's version row
    // settles on what the core answers, or "-" where no core library can be loaded (the build without the
    // engine), but never stays at "?".
    function test_unsetLinksAndSponsorAreHiddenAndCoreVersionSettles() {
        const screen = createTemporaryObject(settingsComponent, testCase)
        verify(screen)
        compare(findChild(screen, "links").visible, false)
        compare(findChild(screen, "sponsor").visible, false)
        const version = findChild(screen, "coreVersionRow")
        tryVerify(() => version.value !== "?" && version.value !== "", 10000)
        verify(version.value === "-" || version.value.indexOf("sing-box") >= 0, version.value)
    }

    function test_longValueScrolls() {
        const marquee = createTemporaryObject(marqueeComponent, testCase, { text: "short" })
        verify(!marquee.scrolling)
        const strip = findChild(marquee, "strip")
        wait(200)
        compare(strip.x, 0)

        marquee.text = "0123456789ABCDEF0123456789ABCDEF"
        verify(marquee.scrolling)
        tryVerify(() => strip.x < -5, 1000, "a value wider than the row moves to the left")
        compare(marquee.implicitHeight, 20)
    }

    function test_emptyLogShowsPlaceholderAndClearAsksFirst() {
        const screen = createTemporaryObject(logsComponent, testCase)
        const list = findChild(screen, "logList")
        const empty = findChild(screen, "empty")
        compare(empty.visible, list.count === 0)
        const clear = findChild(screen, "clearAction")
        clear.triggered()
        const dialog = findChild(screen, "clearDialog")
        tryVerify(() => dialog.opened)
        compare(dialog.question, "Вы точно хотите очистить журнал?")
        dialog.finish(false)
    }
}
