#include "TestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>

TempStore::TempStore() {
    m_store = std::make_unique<PreferencesStore>(path());
}

PreferencesStore& TempStore::reopen() {
    m_store.reset();
    m_store = std::make_unique<PreferencesStore>(path());
    return *m_store;
}

void processEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}
