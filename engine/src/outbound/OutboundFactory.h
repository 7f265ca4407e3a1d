#pragma once

#include "config/Config.h"
#include "outbound/Outbound.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelmora::engine {

class DnsResolver;

// Builds the outbounds of a document; throws ConfigError for one the engine cannot serve.
class OutboundFactory {
public:
    static std::vector<std::unique_ptr<Outbound>> createAll(const std::vector<OutboundOptions>& options,
                                                            DnsResolver& resolver);
    // One outbound that names no other (not a selector).
    static std::unique_ptr<Outbound> create(const OutboundOptions& options, DnsResolver& resolver);
};

} // namespace kelmora::engine
