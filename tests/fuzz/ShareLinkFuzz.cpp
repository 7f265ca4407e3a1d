// Arbitrary text into the share-link parsers, chosen by prefix as the import does. Every input gives
// a configuration or raises a format error; anything else (another exception, a crash, undefined
// behaviour) is a finding.
#include "log/LogUtil.h"
#include "storage/AppManager.h"
#include "utils/Errors.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString link = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).trimmed();
    try {
        if (link.startsWith(QLatin1String("vless://")))
            (void)AppManager::_createVlessConfig(link).toJson().dump();
        else if (link.startsWith(QLatin1String("vmess://")))
            (void)AppManager::_createVmessConfig(link).toJson().dump();
        else if (link.startsWith(QLatin1String("trojan://")))
            (void)AppManager::_createTrojanConfig(link).toJson().dump();
        else
            (void)AppManager::_createShadowsocksConfig(link).toJson().dump();
    } catch (const FormatError&) {
    }
    LogUtil::clearLogs(); // the VMess warnings would otherwise pile up over millions of runs
    return 0;
}
