// Arbitrary text into the share-link parsers, chosen by prefix as the import does. Every input gives
// a configuration or raises a format error; anything else (another exception, a crash, undefined
// behaviour) is a finding.
#include "log/LogUtil.h"
#include "dto/Configuration.h"
#include "singbox/models/outbound/ProtocolOutbound.h"
#include "singbox/models/outbound/ShadowSocksOutbound.h"
#include "utils/Errors.h"

#include <cstdint>
#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString link = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).trimmed();
    try {
        // Text of no known scheme goes to the Shadowsocks reader, which refuses it.
        const OutboundKind* kind = OutboundRegistry::forLink(link);
        const Configuration configuration =
            kind != nullptr ? kind->fromLink(link) : ShadowSocksOutbound::fromLink(link);
        (void)configuration.toJson().dump();
    } catch (const FormatError&) {
    }
    LogUtil::clearLogs(); // the VMess warnings would otherwise pile up over millions of runs
    return 0;
}
