#pragma once

#include <QString>

// Names one application setting (without the "settings_" prefix) and the value it reads as while
// nothing is stored.
template <typename T> struct PreferenceItem {
    QString key;
    T defaultValue;
};
