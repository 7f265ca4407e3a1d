#include "Network.h"

#include "utils/Errors.h"

namespace NetworkText {

QString toString(Network network) {
    return network == Network::tcp ? QStringLiteral("tcp") : QStringLiteral("udp");
}

Network fromString(const QString& text) {
    if (text == QLatin1String("tcp"))
        return Network::tcp;
    if (text == QLatin1String("udp"))
        return Network::udp;
    throw FormatError(QStringLiteral("Unknown network: ") + text);
}

} // namespace NetworkText
