#include "WindowStateManager.h"

#include <algorithm>
#include <cmath>

namespace {

qint64 truncated(double value) {
    return static_cast<qint64>(std::trunc(value));
}

} // namespace

void WindowStateManager::onWindowMove(double x, double y) {
    if (!m_settings.getPreferenceValue(AppConfig::prefAppSavePosition))
        return;
    m_settings.setValue(keyX, PrefValue(truncated(x)));
    m_settings.setValue(keyY, PrefValue(truncated(y)));
}

void WindowStateManager::onWindowResize(double width, double height) {
    m_settings.setValue(keyWidth, PrefValue(truncated(width)));
    m_settings.setValue(keyHeight, PrefValue(truncated(height)));
}

WindowStateManager::State WindowStateManager::savedState() const {
    const int width = storedInt(keyWidth).value_or(initialSize.width());
    const int height = storedInt(keyHeight).value_or(initialSize.height());
    State state{QSize(std::clamp(width, minimumSize.width(), maximumSize.width()),
                      std::clamp(height, minimumSize.height(), maximumSize.height())),
                std::nullopt};
    if (m_settings.getPreferenceValue(AppConfig::prefAppSavePosition)) {
        const std::optional<int> x = storedInt(keyX);
        const std::optional<int> y = storedInt(keyY);
        if (x && y)
            state.position = QPoint(*x, *y);
    }
    return state;
}

std::optional<int> WindowStateManager::storedInt(const QString& name) const {
    try {
        return m_settings.getValue<int>(name);
    } catch (const TypeError&) {
        // A value of another type (written by hand or by an older version) counts as absent.
        return std::nullopt;
    }
}
