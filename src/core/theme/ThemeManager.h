#pragma once

#include "storage/PreferencesStore.h"

#include <QObject>

// The theme flag: true is the dark theme. Stored directly as "pref_ui_mode_night" (absent = dark).
class ThemeManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDark READ isDark NOTIFY isDarkChanged)

public:
    static inline const QString key = QStringLiteral("pref_ui_mode_night");

    explicit ThemeManager(PreferencesStore& store, QObject* parent = nullptr);
    static ThemeManager& shared();

    [[nodiscard]] bool isDark() const { return m_dark; }
    void loadTheme();
    // Stores the flag, then switches to it (true is dark).
    Q_INVOKABLE void toggleTheme(bool dark);
    // Switches to the other theme.
    Q_INVOKABLE void toggleTheme();

signals:
    void isDarkChanged();

private:
    void setDark(bool dark);

    PreferencesStore& m_store;
    bool m_dark = true;
};
