#pragma once

#include "config/Config.h"
#include "transport/Stream.h"

#include <memory>
#include <string>

namespace kelmora::engine {

// Opens a WebSocket client session (RFC 6455, Beast) over TCP or TLS: binary messages, masked by the client.
// The upgrade request carries the document's path and headers; Host comes from the headers, else server:port.
class WebSocketStream {
public:
    template <typename NextLayer>
    static asio::awaitable<std::unique_ptr<Stream>> open(NextLayer next, const TransportOptions& options,
                                                         const std::string& defaultHost, error_code& ec);
};

} // namespace kelmora::engine
