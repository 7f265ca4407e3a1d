#pragma once

#include "storage/SettingsManager.h"

#include <QPoint>
#include <QSize>

#include <optional>

// Saves the main window's size (always) and position (only while "pref_app_save_position" is on) and
// gives them back at start-up. It keeps no state of its own: the values live in the settings.
class WindowStateManager {
public:
    static constexpr QSize initialSize{480, 650};
    static constexpr QSize minimumSize{470, 560};
    static constexpr QSize maximumSize{650, 1200};

    static inline const QString keyX = QStringLiteral("window_x");
    static inline const QString keyY = QStringLiteral("window_y");
    static inline const QString keyWidth = QStringLiteral("window_width");
    static inline const QString keyHeight = QStringLiteral("window_height");

    struct State {
        QSize size;
        // Set only when saving the position is on and both coordinates are stored.
        std::optional<QPoint> position;
    };

    explicit WindowStateManager(SettingsManager& settings) : m_settings(settings) {}

    // The window moved to (x, y); coordinates are truncated towards zero.
    void onWindowMove(double x, double y);
    // The window was resized; the size is stored whatever the position setting says.
    void onWindowResize(double width, double height);

    // The state to apply before the window is shown: the stored size clamped to the window limits
    // (480 x 650 when nothing is stored) and, when asked for, the stored position unchanged.
    [[nodiscard]] State savedState() const;

private:
    [[nodiscard]] std::optional<int> storedInt(const QString& name) const;

    SettingsManager& m_settings;
};
