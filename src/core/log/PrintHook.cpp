#include "PrintHook.h"

#include "LogUtil.h"
#include "Platform.h"
#include "utils/Errors.h"

#include <QtGlobal>

namespace {

void handleMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    LogUtil::addAppLog(message);
    platform::writeConsole(PrintHook::consoleLine(message).toStdString());
}

} // namespace

namespace PrintHook {

void install() {
    platform::consoleDescriptor(); // keep the console before anything redirects it
    qInstallMessageHandler(handleMessage);
}

QString consoleLine(const QString& message) {
    return message + QLatin1Char('\n');
}

void reportUncaught(const std::exception_ptr& error) {
    LogUtil::addAppLogError(errorText(error));
}

} // namespace PrintHook
