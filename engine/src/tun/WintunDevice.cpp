#include "tun/PacketDevice.h"

#include "common/Log.h"
#include "config/Config.h"
#include "config/ConfigReader.h"
#include "transport/SocketMark.h"
#include "tun/WintunLibrary.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <shared_mutex>
#include <vector>

namespace kelmora::engine {

namespace {

constexpr const char* kTag = "inbound/tun";
// A fixed adapter GUID: Windows then keeps one network profile for the device instead of a new one per start.
constexpr GUID kAdapterGuid = {0x6b1c3a52, 0x7d0e, 0x4f7a, {0x9a, 0x43, 0x2c, 0x5e, 0x81, 0x0d, 0xb6, 0x1f}};

std::string systemMessage(DWORD code)
{
    return std::system_category().message(static_cast<int>(code));
}

std::wstring wide(const std::string& text)
{
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

// "a.b.c.d/prefix" with room for two hosts: the device's address and the peer, its network's first other host.
struct Network {
    PacketDevice::Address address{};
    PacketDevice::Address peer{};
    int prefix = 0;
};

Network parseNetwork(const std::string& text)
{
    auto slash = text.find('/');
    boost::system::error_code ec;
    auto host = asio::ip::make_address_v4(text.substr(0, slash), ec);
    if (slash == std::string::npos || ec)
        throw ConfigError("tun: bad address \"" + text + "\"");
    Network network;
    auto [end, parsed] = std::from_chars(text.data() + slash + 1, text.data() + text.size(), network.prefix);
    if (parsed != std::errc() || end != text.data() + text.size() || network.prefix < 1 || network.prefix > 30)
        throw ConfigError("tun: bad address \"" + text + "\" (the prefix must leave room for two hosts)");
    std::uint32_t value = host.to_uint();
    std::uint32_t mask = ~std::uint32_t{0} << (32 - network.prefix);
    std::uint32_t peer = (value & mask) + 1 == value ? value + 1 : (value & mask) + 1;
    if ((peer & mask) != (value & mask) || (peer | mask) == ~std::uint32_t{0})
        throw ConfigError("tun: the network of \"" + text + "\" has no second host address");
    network.address = host.to_bytes();
    network.peer = asio::ip::address_v4(peer).to_bytes();
    return network;
}

// The interface that traffic of `family` to the internet leaves through now, or 0: the route lookup for a public
// address (nothing is sent to it).
DWORD defaultInterface(int family)
{
    sockaddr_storage destination{};
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&destination);
        v4->sin_family = AF_INET;
        auto bytes = asio::ip::make_address_v4("1.1.1.1").to_bytes();
        std::memcpy(&v4->sin_addr, bytes.data(), bytes.size());
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&destination);
        v6->sin6_family = AF_INET6;
        auto bytes = asio::ip::make_address_v6("2606:4700:4700::1111").to_bytes();
        std::memcpy(&v6->sin6_addr, bytes.data(), bytes.size());
    }
    DWORD index = 0;
    if (GetBestInterfaceEx(reinterpret_cast<sockaddr*>(&destination), &index) != NO_ERROR)
        return 0;
    return index;
}

// A Wintun adapter and its session. Reads wait on the session's read event through Asio; writes go straight into
// the session's send ring, which Wintun lets any thread use.
class WintunDevice final : public PacketDevice {
public:
    explicit WintunDevice(Executor executor) : m_readEvent(std::move(executor)) {}
    ~WintunDevice() override { close(); }

    void open(const InboundOptions& options) override
    {
        close();
        Network network = parseNetwork(options.address);
        m_address = network.address;
        m_peer = network.peer;
        m_mtu = options.mtu;
        m_library.load();
        try {
            create(options, network);
        } catch (...) {
            close();
            throw;
        }
    }

    asio::awaitable<std::pair<error_code, std::size_t>> read(std::span<std::uint8_t> buffer) override
    {
        for (;;) {
            DWORD size = 0;
            BYTE* packet = m_library.receivePacket(m_session, &size);
            if (packet) {
                // A packet longer than the buffer would arrive cut: it is dropped instead.
                const bool fits = size <= buffer.size();
                if (fits)
                    std::memcpy(buffer.data(), packet, size);
                m_library.releaseReceivePacket(m_session, packet);
                if (!fits)
                    continue;
                // A full ring never makes a read wait: let the listener, which shares the strand, take its turn.
                if (++m_unbroken % kBurst == 0)
                    co_await asio::post(m_readEvent.get_executor(), asio::use_awaitable);
                co_return std::pair{error_code{}, std::size_t{size}};
            }
            m_unbroken = 0;
            DWORD code = GetLastError();
            if (code != ERROR_NO_MORE_ITEMS)
                co_return std::pair{error_code(static_cast<int>(code), asio::error::get_system_category()),
                                    std::size_t{0}};
            auto [ec] = co_await m_readEvent.async_wait(kAwait);
            if (ec)
                co_return std::pair{ec, std::size_t{0}};
        }
    }

    error_code write(std::span<const std::uint8_t> frame) override
    {
        std::shared_lock lock(m_sessionMutex);
        if (!m_session)
            return asio::error::bad_descriptor;
        if (frame.empty() || frame.size() > WintunLibrary::kMaxPacket)
            return asio::error::message_size;
        BYTE* packet = m_library.allocateSendPacket(m_session, static_cast<DWORD>(frame.size()));
        if (!packet) {
            DWORD code = GetLastError();
            if (code == ERROR_BUFFER_OVERFLOW)
                return {}; // the ring is full: dropped
            return error_code(static_cast<int>(code), asio::error::get_system_category());
        }
        std::memcpy(packet, frame.data(), frame.size());
        m_library.sendPacket(m_session, packet);
        return {};
    }

    void cancel() override
    {
        error_code ignored;
        m_readEvent.close(ignored);
    }

    [[nodiscard]] std::size_t headerSize() const override { return 0; }
    [[nodiscard]] bool checksumPending(std::span<const std::uint8_t>) const override { return false; }
    [[nodiscard]] const Address& address() const override { return m_address; }
    [[nodiscard]] const Address& peerAddress() const override { return m_peer; }
    [[nodiscard]] int mtu() const override { return m_mtu; }

private:
    void create(const InboundOptions& options, const Network& network)
    {
        const std::string name = options.interfaceName;
        m_adapter = m_library.createAdapter(wide(name).c_str(), L"Kelmora", &kAdapterGuid);
        if (!m_adapter)
            throw ConfigError("tun: create adapter \"" + name + "\": " + systemMessage(GetLastError()));
        m_library.getAdapterLuid(m_adapter, &m_luid);

        MIB_UNICASTIPADDRESS_ROW address;
        InitializeUnicastIpAddressEntry(&address);
        address.InterfaceLuid = m_luid;
        address.Address.Ipv4.sin_family = AF_INET;
        std::memcpy(&address.Address.Ipv4.sin_addr, network.address.data(), 4);
        address.OnLinkPrefixLength = static_cast<UINT8>(network.prefix);
        address.DadState = IpDadStatePreferred;
        DWORD result = CreateUnicastIpAddressEntry(&address);
        if (result != NO_ERROR && result != ERROR_OBJECT_ALREADY_EXISTS)
            throw ConfigError("tun: " + name + ": address: " + systemMessage(result));

        MIB_IPINTERFACE_ROW ipInterface;
        InitializeIpInterfaceEntry(&ipInterface);
        ipInterface.Family = AF_INET;
        ipInterface.InterfaceLuid = m_luid;
        result = GetIpInterfaceEntry(&ipInterface);
        if (result == NO_ERROR) {
            ipInterface.NlMtu = static_cast<ULONG>(options.mtu);
            ipInterface.SitePrefixLength = 0; // must be 0 for IPv4 when set
            result = SetIpInterfaceEntry(&ipInterface);
        }
        if (result != NO_ERROR)
            throw ConfigError("tun: " + name + ": MTU: " + systemMessage(result));

        m_session = m_library.startSession(m_adapter, WintunLibrary::kRingCapacity);
        if (!m_session)
            throw ConfigError("tun: " + name + ": session: " + systemMessage(GetLastError()));
        // The event belongs to the session; the object handle closes a copy of its own.
        HANDLE event = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), m_library.getReadWaitEvent(m_session), GetCurrentProcess(), &event, 0,
                             FALSE, DUPLICATE_SAME_ACCESS))
            throw ConfigError("tun: " + name + ": read event: " + systemMessage(GetLastError()));
        m_readEvent.assign(event);

        if (options.autoRoute)
            route(options);
    }

    void route(const InboundOptions& options)
    {
        const std::string name = options.interfaceName;
        // The engine's own connections leave through today's default interfaces, found before the device's
        // routes exist (auto_detect_interface).
        DWORD interface4 = defaultInterface(AF_INET);
        DWORD interface6 = defaultInterface(AF_INET6);
        if (interface4 == 0)
            throw ConfigError("tun: " + name + ": no default IPv4 interface to leave through");
        SocketMark::setInterfaces(interface4, interface6);

        // Two halves of the address space: more specific than any default route, so nothing else is replaced.
        for (std::uint8_t first : {std::uint8_t{0}, std::uint8_t{128}}) {
            MIB_IPFORWARD_ROW2 row;
            InitializeIpForwardEntry(&row);
            row.InterfaceLuid = m_luid;
            row.DestinationPrefix.Prefix.si_family = AF_INET;
            reinterpret_cast<std::uint8_t*>(&row.DestinationPrefix.Prefix.Ipv4.sin_addr)[0] = first;
            row.DestinationPrefix.PrefixLength = 1;
            row.NextHop.si_family = AF_INET; // on the link
            row.Metric = 0;
            addRoute(row, name, true);
        }
        if (options.strictRoute) {
            // The device has no IPv6 address: IPv6 is routed into it and dropped there rather than leaving
            // around it. Without IPv6 on the device there is nothing to route and nothing leaks through it.
            for (std::uint8_t first : {std::uint8_t{0}, std::uint8_t{0x80}}) {
                MIB_IPFORWARD_ROW2 row;
                InitializeIpForwardEntry(&row);
                row.InterfaceLuid = m_luid;
                row.DestinationPrefix.Prefix.si_family = AF_INET6;
                row.DestinationPrefix.Prefix.Ipv6.sin6_addr.s6_addr[0] = first;
                row.DestinationPrefix.PrefixLength = 1;
                row.NextHop.si_family = AF_INET6;
                row.Metric = 0;
                addRoute(row, name, false);
            }
        }
    }

    void addRoute(const MIB_IPFORWARD_ROW2& row, const std::string& name, bool required)
    {
        DWORD result = CreateIpForwardEntry2(&row);
        if (result == NO_ERROR) {
            m_routes.push_back(row);
            return;
        }
        std::string message = name + ": route: " + systemMessage(result);
        if (required)
            throw ConfigError("tun: " + message);
        logInfo(kTag, message);
    }

    void close()
    {
        error_code ignored;
        m_readEvent.close(ignored);
        for (const MIB_IPFORWARD_ROW2& row : m_routes) {
            DWORD result = DeleteIpForwardEntry2(&row);
            if (result != NO_ERROR && result != ERROR_NOT_FOUND)
                logError(kTag, "delete route: " + systemMessage(result));
        }
        m_routes.clear();
        {
            std::unique_lock lock(m_sessionMutex);
            if (m_session)
                m_library.endSession(m_session);
            m_session = nullptr;
        }
        // Closing the adapter removes it, and its address with it.
        if (m_adapter)
            m_library.closeAdapter(m_adapter);
        m_adapter = nullptr;
    }

    static constexpr unsigned kBurst = 64;

    WintunLibrary m_library;
    WintunLibrary::Adapter m_adapter = nullptr;
    unsigned m_unbroken = 0; // packets read in a row without waiting
    WintunLibrary::Session m_session = nullptr;
    std::shared_mutex m_sessionMutex;
    NET_LUID m_luid{};
    asio::windows::object_handle m_readEvent;
    std::vector<MIB_IPFORWARD_ROW2> m_routes;
    Address m_address{};
    Address m_peer{};
    int m_mtu = 0;
};

} // namespace

std::unique_ptr<PacketDevice> PacketDevice::create(Executor executor)
{
    return std::make_unique<WintunDevice>(std::move(executor));
}

} // namespace kelmora::engine
