#include "ShareLinkTransport.h"

namespace ShareLinkTransport {

ClonePtr<SingBoxV2rayTransport> fromQuery(const UrlComponents& query, const QString& type) {
    if (const TransportKind* kind = TransportRegistry::find(type); kind != nullptr && kind->fromQuery)
        return kind->fromQuery(query);
    return nullptr;
}

} // namespace ShareLinkTransport
