#include "outbound/OutboundFactory.h"

#include "config/ConfigReader.h"
#include "outbound/ShadowsocksOutbound.h"
#include "outbound/SimpleOutbounds.h"
#include "outbound/TrojanOutbound.h"
#include "outbound/VlessOutbound.h"
#include "outbound/VmessOutbound.h"

namespace kelmora::engine {

std::unique_ptr<Outbound> OutboundFactory::create(const OutboundOptions& options, DnsResolver& resolver)
{
    if (options.type == "direct")
        return std::make_unique<DirectOutbound>(options.tag, resolver);
    if (options.type == "block")
        return std::make_unique<BlockOutbound>(options.tag);
    if (options.type == "dns")
        return std::make_unique<DnsOutbound>(options.tag);
    if (options.type == "shadowsocks")
        return std::make_unique<ShadowsocksOutbound>(options, resolver);
    if (options.type == "trojan")
        return std::make_unique<TrojanOutbound>(options, resolver);
    if (options.type == "vless")
        return std::make_unique<VlessOutbound>(options, resolver);
    if (options.type == "vmess")
        return std::make_unique<VmessOutbound>(options, resolver);
    throw ConfigError("outbound[" + options.tag + "]: outbound type \"" + options.type + "\" is not supported");
}

std::vector<std::unique_ptr<Outbound>> OutboundFactory::createAll(const std::vector<OutboundOptions>& options,
                                                                  DnsResolver& resolver)
{
    std::vector<std::unique_ptr<Outbound>> result;
    std::map<std::string, Outbound*> byTag;
    std::vector<const OutboundOptions*> selectors;
    for (const OutboundOptions& option : options) {
        if (option.type == "selector") {
            selectors.push_back(&option);
            continue;
        }
        result.push_back(create(option, resolver));
        byTag[option.tag] = result.back().get();
    }
    // Selectors may name other selectors: build those whose choice exists, until none is left.
    while (!selectors.empty()) {
        bool progress = false;
        for (auto it = selectors.begin(); it != selectors.end();) {
            auto target = byTag.find((*it)->defaultTag);
            if (target == byTag.end()) {
                ++it;
                continue;
            }
            result.push_back(std::make_unique<SelectorOutbound>((*it)->tag, *target->second));
            byTag[(*it)->tag] = result.back().get();
            it = selectors.erase(it);
            progress = true;
        }
        if (!progress)
            throw ConfigError("outbound[" + selectors.front()->tag + "]: selectors refer to each other in a loop");
    }
    return result;
}

} // namespace kelmora::engine
