// Arbitrary bytes as a downloaded subscription body, through the steps the import takes before storing:
// the "#key: value" header lines, base64 decoding, the user-info field, and every line as a subscription
// address or share link. A configuration that comes out must survive its stored form unchanged. Only
// format errors may be raised; anything else (another exception, a crash, undefined behaviour) is a
// finding.
#include "dto/Configuration.h"
#include "log/LogUtil.h"
#include "singbox/models/outbound/ProtocolOutbound.h"
#include "subscription/WebUtil.h"
#include "utils/Errors.h"
#include "utils/Utils.h"

#include <QStringList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString body = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QHash<QString, QString> headers = WebUtil::extractContentHeaders(body);
    (void)Utils::convertSubUserInfo(headers.value(QStringLiteral("subscription-userinfo")));
    const QString content = WebUtil::removeContentHeaders(body);
    const QString decoded = Utils::decode(content);
    for (const QString& line : (decoded.isEmpty() ? content : decoded).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (Utils::isValidSubUrl(trimmed)) {
            (void)Utils::fixIllegalUrl(trimmed);
            continue;
        }
        try {
            const OutboundKind* kind = OutboundRegistry::forLink(trimmed);
            if (kind == nullptr)
                continue;
            const std::optional<Configuration> configuration = kind->fromLink(trimmed);
            const QString stored = configuration->toJsonText();
            if (Configuration::fromJsonText(stored).toJsonText() != stored)
                std::abort(); // a record that does not read back as written
        } catch (const FormatError&) {
        }
    }
    LogUtil::clearLogs();
    return 0;
}
