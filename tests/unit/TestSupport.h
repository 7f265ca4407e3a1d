#pragma once

#include "storage/PreferencesStore.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A preferences store in a fresh temporary folder, removed with the fixture.
class TempStore {
public:
    TempStore();
    [[nodiscard]] PreferencesStore& store() { return *m_store; }
    [[nodiscard]] QString path() const { return m_dir.filePath(QStringLiteral("preferences.sqlite")); }
    [[nodiscard]] QString dir() const { return m_dir.path(); }
    // Closes and opens the store again from its file.
    PreferencesStore& reopen();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<PreferencesStore> m_store;
};

// Lets queued events and deferred deletions run.
void processEvents();

#include <QStringList>

#include <ostream>

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
