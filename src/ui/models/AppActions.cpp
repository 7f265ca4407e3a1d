#include "AppActions.h"

#include <QtGlobal>

namespace {

ConnectionActions*& installed() {
    static ConnectionActions* actions = nullptr;
    return actions;
}

} // namespace

ConnectionActions& AppActions::connection() {
    if (!installed())
        qFatal("The connection actions are used before they are installed");
    return *installed();
}

void AppActions::setConnection(ConnectionActions* actions) {
    installed() = actions;
}
