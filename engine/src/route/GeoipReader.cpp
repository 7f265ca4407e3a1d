#include "route/GeoipReader.h"

#include "common/Text.h"
#include "route/IpCidr.h"

#include <maxminddb.h>

#include <algorithm>
#ifndef _WIN32
#include <netinet/in.h>
#endif

namespace kelmora::engine {

GeoipReader::GeoipReader() : m_db(std::make_unique<MMDB_s>()) {}

GeoipReader::~GeoipReader()
{
    if (m_open)
        MMDB_close(m_db.get());
}

bool GeoipReader::open(const std::string& path, std::string& error)
{
    int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, m_db.get());
    if (status != MMDB_SUCCESS) {
        error = "cannot open geoip database \"" + path + "\": " + MMDB_strerror(status);
        return false;
    }
    m_open = true;
    return true;
}

std::string GeoipReader::lookup(const boost::asio::ip::address& address) const
{
    if (IpCidr::isPrivate(address))
        return "private";
    if (!m_open)
        return {};
    sockaddr_storage storage{};
    if (address.is_v4()) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        auto bytes = address.to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), reinterpret_cast<unsigned char*>(&in->sin_addr));
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        auto bytes = address.to_v6().to_bytes();
        std::copy(bytes.begin(), bytes.end(), reinterpret_cast<unsigned char*>(&in6->sin6_addr));
    }
    int error = 0;
    MMDB_lookup_result_s result = MMDB_lookup_sockaddr(m_db.get(), reinterpret_cast<const sockaddr*>(&storage), &error);
    if (error != MMDB_SUCCESS || !result.found_entry)
        return {};
    MMDB_entry_data_s data{};
    if (MMDB_get_value(&result.entry, &data, nullptr) != MMDB_SUCCESS || !data.has_data ||
        data.type != MMDB_DATA_TYPE_UTF8_STRING)
        return {};
    return asciiLower(std::string_view(data.utf8_string, data.data_size));
}

} // namespace kelmora::engine
