import QtQuick

// Grips along the edges and corners of a frameless window. Pressing one hands the resize to the window
// system; where it cannot take it (no window manager that supports it), dragging resizes the window
// here, kept within its minimum and maximum size.
Item {
    id: edges

    property int grip: 5

    anchors.fill: parent
    z: 1000

    Repeater {
        model: [
            { name: "resizeLeft", edges: Qt.LeftEdge, cursor: Qt.SizeHorCursor },
            { name: "resizeRight", edges: Qt.RightEdge, cursor: Qt.SizeHorCursor },
            { name: "resizeTop", edges: Qt.TopEdge, cursor: Qt.SizeVerCursor },
            { name: "resizeBottom", edges: Qt.BottomEdge, cursor: Qt.SizeVerCursor },
            { name: "resizeTopLeft", edges: Qt.TopEdge | Qt.LeftEdge, cursor: Qt.SizeFDiagCursor },
            { name: "resizeTopRight", edges: Qt.TopEdge | Qt.RightEdge, cursor: Qt.SizeBDiagCursor },
            { name: "resizeBottomLeft", edges: Qt.BottomEdge | Qt.LeftEdge, cursor: Qt.SizeBDiagCursor },
            { name: "resizeBottomRight", edges: Qt.BottomEdge | Qt.RightEdge, cursor: Qt.SizeFDiagCursor }
        ]
        delegate: MouseArea {
            id: grip

            required property var modelData
            readonly property bool atLeft: (modelData.edges & Qt.LeftEdge) !== 0
            readonly property bool atRight: (modelData.edges & Qt.RightEdge) !== 0
            readonly property bool atTop: (modelData.edges & Qt.TopEdge) !== 0
            readonly property bool atBottom: (modelData.edges & Qt.BottomEdge) !== 0
            readonly property bool corner: (atLeft || atRight) && (atTop || atBottom)
            // Set while this grip resizes the window by itself.
            property bool manual: false
            property point pressedAt
            property rect startGeometry

            objectName: modelData.name
            cursorShape: modelData.cursor
            width: atLeft || atRight ? edges.grip * (corner ? 2 : 1) : edges.width - 4 * edges.grip
            height: atTop || atBottom ? edges.grip * (corner ? 2 : 1) : edges.height - 4 * edges.grip
            x: atLeft ? 0 : atRight ? edges.width - width : 2 * edges.grip
            y: atTop ? 0 : atBottom ? edges.height - height : 2 * edges.grip

            onPressed: (mouse) => {
                const window = edges.Window.window
                manual = !window.startSystemResize(modelData.edges)
                if (!manual)
                    return
                pressedAt = grip.mapToGlobal(mouse.x, mouse.y)
                startGeometry = Qt.rect(window.x, window.y, window.width, window.height)
            }
            onReleased: manual = false
            onCanceled: manual = false
            onPositionChanged: (mouse) => {
                if (!manual)
                    return
                const window = edges.Window.window
                const at = grip.mapToGlobal(mouse.x, mouse.y)
                const dx = at.x - pressedAt.x
                const dy = at.y - pressedAt.y
                const clamp = (value, low, high) => Math.max(low, Math.min(high, value))
                let width = startGeometry.width
                let height = startGeometry.height
                if (atRight)
                    width = clamp(startGeometry.width + dx, window.minimumWidth, window.maximumWidth)
                if (atLeft)
                    width = clamp(startGeometry.width - dx, window.minimumWidth, window.maximumWidth)
                if (atBottom)
                    height = clamp(startGeometry.height + dy, window.minimumHeight, window.maximumHeight)
                if (atTop)
                    height = clamp(startGeometry.height - dy, window.minimumHeight, window.maximumHeight)
                // The opposite edge stays where it was.
                const x = atLeft ? startGeometry.x + startGeometry.width - width : startGeometry.x
                const y = atTop ? startGeometry.y + startGeometry.height - height : startGeometry.y
                window.setGeometry(Math.round(x), Math.round(y), Math.round(width), Math.round(height))
            }
        }
    }
}
