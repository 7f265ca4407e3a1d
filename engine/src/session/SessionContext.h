#pragma once

#include "config/Config.h"
#include "session/TrafficCounters.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kelmora::engine {

class DnsResolver;
class InboundSession;
class Outbound;
class Router;

// What every connection of one running document shares. Read-only while connections run.
struct SessionContext {
    InboundOptions inbound;
    const Router* router = nullptr;
    std::map<std::string, Outbound*> outbounds;
    DnsResolver* resolver = nullptr;
    TrafficCounters* traffic = nullptr; // null: nothing is counted
    std::function<void(std::uint64_t, const std::shared_ptr<InboundSession>&)> onOpen;
    std::function<void(std::uint64_t)> onClose;
};

} // namespace kelmora::engine
