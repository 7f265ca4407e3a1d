#pragma once

#include <boost/asio/ip/address.hpp>

#include <memory>
#include <string>

struct MMDB_s;

namespace kelmora::engine {

// Country lookups in a geoip.db (a MaxMind DB whose records are lower-case country codes).
class GeoipReader {
public:
    GeoipReader();
    ~GeoipReader();
    GeoipReader(const GeoipReader&) = delete;
    GeoipReader& operator=(const GeoipReader&) = delete;

    bool open(const std::string& path, std::string& error);
    // The lower-case country code; "private" for a non-public address; empty when unknown.
    [[nodiscard]] std::string lookup(const boost::asio::ip::address& address) const;

private:
    std::unique_ptr<MMDB_s> m_db;
    bool m_open = false;
};

} // namespace kelmora::engine
