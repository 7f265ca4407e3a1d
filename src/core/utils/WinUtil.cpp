#include "WinUtil.h"

#include "Errors.h"
#include "Platform.h"

namespace {

template <typename F> void rethrowAsKelmoraError(F&& operation) {
    try {
        operation();
    } catch (const platform::SystemError& error) {
        throw KelmoraError(QString::fromStdString(error.what()));
    }
}

} // namespace

bool WinUtil::isProxyEnabled() {
    return platform::isSystemProxyEnabled();
}

void WinUtil::disableProxy() {
    rethrowAsKelmoraError([] { platform::disableSystemProxy(); });
}

void WinUtil::setAutoStart(bool enable) {
    rethrowAsKelmoraError([enable] { platform::setAutoStart(enable); });
}

bool WinUtil::isAutoStartEnabled() {
    return platform::isAutoStartEnabled();
}
