/*
 * Keeps the dark flag in memory and writes toggles to the preferences store. Loading and toggling
 * both end in setDark, which signals only a real change.
 */
#include "ThemeManager.h"

#include "utils/Async.h"

ThemeManager::ThemeManager(PreferencesStore& store, QObject* parent) : QObject(parent), m_store(store) {}

ThemeManager& ThemeManager::shared() {
    static ThemeManager manager(PreferencesStore::shared());
    return manager;
}

void ThemeManager::loadTheme() {
    setDark(m_store.getBool(key).value_or(true));
}

void ThemeManager::toggleTheme(bool dark) {
    runGuarded([this, dark] {
        // If this throws, runGuarded reports it and the displayed theme stays unchanged.
        m_store.setBool(key, dark);
        setDark(dark);
    });
}

void ThemeManager::toggleTheme() {
    toggleTheme(!m_dark);
}

void ThemeManager::setDark(bool dark) {
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit isDarkChanged();
}
