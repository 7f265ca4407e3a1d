// Writes geoip.db (a MaxMind DB of type "sing-geoip" whose records are lower-case country codes) and the sorted
// code list from Debian's legacy country databases (GeoIP.dat, GeoIPv6.dat), adding "private" for the non-public
// ranges.
//
// usage: kelmora-geoip-writer <GeoIP.dat> <GeoIPv6.dat or -> <geoip.db> <geoip_list.txt>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The legacy library's country table (GeoIP 1.6), indexed by the record value minus kCountryBegin.
constexpr std::array<const char*, 256> kCountryCodes{
    "--", "AP", "EU", "AD", "AE", "AF", "AG", "AI", "AL", "AM", "CW", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AZ",
    "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BM", "BN", "BO", "BR", "BS", "BT", "BV", "BW", "BY", "BZ",
    "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN", "CO", "CR", "CU", "CV", "CX", "CY", "CZ", "DE",
    "DJ", "DK", "DM", "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK", "FM", "FO", "FR", "SX",
    "GA", "GB", "GD", "GE", "GF", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK",
    "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IN", "IO", "IQ", "IR", "IS", "IT", "JM", "JO", "JP", "KE", "KG",
    "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LB", "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV",
    "LY", "MA", "MC", "MD", "MG", "MH", "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU", "MV", "MW",
    "MX", "MY", "MZ", "NA", "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR", "NU", "NZ", "OM", "PA", "PE", "PF",
    "PG", "PH", "PK", "PL", "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RU", "RW", "SA", "SB", "SC",
    "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "ST", "SV", "SY", "SZ", "TC", "TD", "TF",
    "TG", "TH", "TJ", "TK", "TM", "TN", "TO", "TL", "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY", "UZ",
    "VA", "VC", "VE", "VG", "VI", "VN", "VU", "WF", "WS", "YE", "YT", "RS", "ZA", "ZM", "ME", "ZW", "A1", "A2", "O1",
    "AX", "GG", "IM", "JE", "BL", "MF", "BQ", "SS", "O1"};
constexpr std::uint32_t kCountryBegin = 16776960;

using Bits = std::array<std::uint8_t, 16>; // an IPv6 address, IPv4 at ::a.b.c.d

// A binary trie over 128-bit addresses; a record is a child node, a data index, or empty.
class Trie {
public:
    static constexpr std::int64_t kEmpty = -1;

    Trie() { m_nodes.push_back({{kEmpty, kEmpty}, {false, false}}); }

    // Gives the prefix the value; a longer prefix inside an existing leaf splits it, so earlier data around the
    // prefix survives.
    void insert(const Bits& address, unsigned length, std::int64_t value)
    {
        std::size_t node = 0;
        for (unsigned depth = 0; depth + 1 < length; ++depth) {
            int bit = bitAt(address, depth);
            Node& current = m_nodes[node];
            if (!current.isChild[bit]) {
                std::int64_t inherited = current.record[bit];
                m_nodes.push_back({{inherited, inherited}, {false, false}});
                m_nodes[node].record[bit] = static_cast<std::int64_t>(m_nodes.size() - 1);
                m_nodes[node].isChild[bit] = true;
            }
            node = static_cast<std::size_t>(m_nodes[node].record[bit]);
        }
        int bit = bitAt(address, length - 1);
        m_nodes[node].record[bit] = value;
        m_nodes[node].isChild[bit] = false;
    }

    struct Node {
        std::int64_t record[2];
        bool isChild[2];
    };
    std::vector<Node> m_nodes;

private:
    static int bitAt(const Bits& address, unsigned index) { return (address[index / 8] >> (7 - index % 8)) & 1; }
};

struct Network {
    Bits address{};
    unsigned length = 0;
    std::string code;
};

// Walks a legacy country database (3-byte little-endian records) and lists its networks.
bool readLegacy(const std::string& path, bool v6, std::vector<Network>& networks)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "cannot read " << path << "\n";
        return false;
    }
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const unsigned depthLimit = v6 ? 128 : 32;
    struct Step {
        std::uint32_t node;
        unsigned depth;
        Bits prefix;
    };
    std::vector<Step> stack{{0, 0, Bits{}}};
    while (!stack.empty()) {
        Step step = stack.back();
        stack.pop_back();
        std::size_t offset = static_cast<std::size_t>(step.node) * 6;
        if (offset + 6 > data.size() || step.depth >= depthLimit) {
            std::cerr << path << ": malformed tree\n";
            return false;
        }
        for (int bit = 0; bit < 2; ++bit) {
            const std::uint8_t* record = data.data() + offset + 3 * bit;
            std::uint32_t value = record[0] | record[1] << 8 | record[2] << 16;
            Bits prefix = step.prefix;
            unsigned position = (v6 ? 0 : 96) + step.depth;
            if (bit)
                prefix[position / 8] |= static_cast<std::uint8_t>(0x80 >> (position % 8));
            if (value >= kCountryBegin) {
                std::uint32_t index = value - kCountryBegin;
                if (index != 0 && index < kCountryCodes.size())
                    networks.push_back({prefix, position + 1, kCountryCodes[index]});
            } else {
                stack.push_back({value, step.depth + 1, prefix});
            }
        }
    }
    return true;
}

Network parseNetwork(const std::string& text)
{
    Network network;
    auto slash = text.find('/');
    std::string address = text.substr(0, slash);
    network.length = static_cast<unsigned>(std::stoul(text.substr(slash + 1)));
    if (address.find(':') == std::string::npos) {
        unsigned a, b, c, d;
        std::sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
        network.address[12] = static_cast<std::uint8_t>(a);
        network.address[13] = static_cast<std::uint8_t>(b);
        network.address[14] = static_cast<std::uint8_t>(c);
        network.address[15] = static_cast<std::uint8_t>(d);
        network.length += 96;
    } else {
        unsigned first = 0;
        std::sscanf(address.c_str(), "%x", &first);
        network.address[0] = static_cast<std::uint8_t>(first >> 8);
        network.address[1] = static_cast<std::uint8_t>(first);
        if (address == "::1")
            network.address[15] = 1;
    }
    network.code = "private";
    return network;
}

// MaxMind DB data section encoding.
void control(std::string& out, int type, std::size_t size)
{
    std::uint8_t first = static_cast<std::uint8_t>(type <= 7 ? type << 5 : 0);
    std::string sizeBytes;
    if (size < 29) {
        first |= static_cast<std::uint8_t>(size);
    } else if (size < 285) {
        first |= 29;
        sizeBytes.push_back(static_cast<char>(size - 29));
    } else {
        first |= 30;
        sizeBytes.push_back(static_cast<char>((size - 285) >> 8));
        sizeBytes.push_back(static_cast<char>((size - 285) & 0xff));
    }
    out.push_back(static_cast<char>(first));
    if (type > 7)
        out.push_back(static_cast<char>(type - 7));
    out += sizeBytes;
}

void writeText(std::string& out, const std::string& text)
{
    control(out, 2, text.size());
    out += text;
}

void writeUnsigned(std::string& out, int type, std::uint64_t value)
{
    std::string bytes;
    while (value) {
        bytes.insert(bytes.begin(), static_cast<char>(value & 0xff));
        value >>= 8;
    }
    control(out, type, bytes.size());
    out += bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: " << argv[0] << " <GeoIP.dat> <GeoIPv6.dat or -> <geoip.db> <geoip_list.txt>\n";
        return 2;
    }
    // IPv6 first: its tree may also cover the IPv4-compatible range, which the IPv4 data then refines.
    std::vector<Network> networks;
    if (std::string(argv[2]) != "-" && !readLegacy(argv[2], true, networks))
        return 1;
    if (!readLegacy(argv[1], false, networks))
        return 1;
    for (const char* range :
         {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8", "169.254.0.0/16", "224.0.0.0/4", "0.0.0.0/32",
          "255.255.255.255/32", "fc00::/7", "fe80::/10", "ff00::/8", "::1/128"})
        networks.push_back(parseNetwork(range));

    std::map<std::string, std::int64_t> dataOffsets;
    std::string data;
    for (Network& network : networks) {
        for (char& c : network.code)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!dataOffsets.count(network.code)) {
            dataOffsets[network.code] = static_cast<std::int64_t>(data.size());
            writeText(data, network.code);
        }
    }
    Trie trie;
    for (const Network& network : networks)
        trie.insert(network.address, network.length, dataOffsets[network.code]);

    const auto nodeCount = static_cast<std::uint64_t>(trie.m_nodes.size());
    std::string out;
    out.reserve(trie.m_nodes.size() * 8 + data.size() + 4096);
    for (const Trie::Node& node : trie.m_nodes) {
        for (int bit = 0; bit < 2; ++bit) {
            std::uint64_t value = node.isChild[bit] ? static_cast<std::uint64_t>(node.record[bit])
                                  : node.record[bit] == Trie::kEmpty
                                      ? nodeCount
                                      : nodeCount + 16 + static_cast<std::uint64_t>(node.record[bit]);
            for (int shift = 24; shift >= 0; shift -= 8)
                out.push_back(static_cast<char>((value >> shift) & 0xff));
        }
    }
    out.append(16, '\0');
    out += data;
    out += "\xAB\xCD\xEFMaxMind.com";
    std::string metadata;
    control(metadata, 7, 9);
    writeText(metadata, "binary_format_major_version");
    writeUnsigned(metadata, 5, 2);
    writeText(metadata, "binary_format_minor_version");
    writeUnsigned(metadata, 5, 0);
    writeText(metadata, "build_epoch");
    writeUnsigned(metadata, 9, static_cast<std::uint64_t>(std::time(nullptr)));
    writeText(metadata, "database_type");
    writeText(metadata, "sing-geoip");
    writeText(metadata, "description");
    control(metadata, 7, 1);
    writeText(metadata, "en");
    writeText(metadata, "Country codes from the GeoIP legacy country databases, with private ranges");
    writeText(metadata, "ip_version");
    writeUnsigned(metadata, 5, 6);
    writeText(metadata, "languages");
    control(metadata, 11, dataOffsets.size());
    for (const auto& [code, offset] : dataOffsets)
        writeText(metadata, code);
    writeText(metadata, "node_count");
    writeUnsigned(metadata, 6, nodeCount);
    writeText(metadata, "record_size");
    writeUnsigned(metadata, 5, 32);
    out += metadata;
    std::ofstream(argv[3], std::ios::binary) << out;
    std::ofstream list(argv[4]);
    for (const auto& [code, offset] : dataOffsets)
        list << code << "\n";
    return 0;
}
