#include "ShareLinkWriter.h"

#include "singbox/models/outbound/ProtocolOutbound.h"
#include "utils/Errors.h"

namespace ShareLinkWriter {

QString link(const Configuration& configuration) {
    const SingBoxOutbound* outbound = configuration.singBoxOutbound.get();
    if (const ProtocolOutbound* protocol = outbound != nullptr ? outbound->asProtocol() : nullptr)
        return protocol->shareLink(configuration.remarks);
    throw FormatError(QStringLiteral("Only VLESS, VMess, Trojan and Shadowsocks configurations have a share link"));
}

} // namespace ShareLinkWriter
