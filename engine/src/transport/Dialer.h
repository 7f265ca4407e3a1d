#pragma once

#include "transport/TcpStream.h"

#include <memory>
#include <string>

namespace kelmora::engine {

class DnsResolver;

// Opens TCP connections: resolves a name, then tries each address in turn within one time limit.
class Dialer {
public:
    static constexpr std::chrono::seconds kConnectTimeout{10};

    static asio::awaitable<std::unique_ptr<TcpStream>> connect(DnsResolver& resolver, const std::string& host,
                                                               std::uint16_t port, error_code& ec);
};

} // namespace kelmora::engine
