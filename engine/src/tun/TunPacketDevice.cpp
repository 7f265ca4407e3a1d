#include "tun/PacketDevice.h"

#include "common/Log.h"
#include "config/ConfigReader.h"
#include "tun/TunDevice.h"
#include "tun/TunRewriteProgram.h"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kelmora::engine {

namespace {

constexpr const char* kTag = "inbound/tun";

// The Linux device: TunDevice's descriptor, read through Asio and written directly (one write is one packet
// after its virtio_net_hdr; the device never blocks a writer).
class TunPacketDevice final : public PacketDevice {
public:
    explicit TunPacketDevice(Executor executor) : m_reader(std::move(executor)) {}

    void open(const InboundOptions& options) override
    {
        m_device.open(options);
        int descriptor = ::dup(m_device.descriptor());
        error_code ec;
        if (descriptor < 0)
            ec = error_code(errno, asio::error::get_system_category());
        else
            m_reader.assign(descriptor, ec);
        // Reads made directly (see read()) must not wait: the flag is the open file's, so writes share it.
        if (!ec)
            m_reader.non_blocking(true, ec);
        if (ec) {
            if (descriptor >= 0)
                ::close(descriptor);
            m_device.close();
            throw ConfigError("tun: " + ec.message());
        }
        // The bulk of every TCP flow is rewritten by the kernel where it can; KELMORA_TUN_REWRITE=stack keeps it
        // here (for comparison).
        const char* where = std::getenv("KELMORA_TUN_REWRITE");
        std::string error = "KELMORA_TUN_REWRITE=stack";
        if ((where == nullptr || std::strcmp(where, "stack") != 0) && m_rewrite.open(m_device.ifindex(), error))
            logInfo(kTag, "TCP segments are rewritten in the kernel");
        else
            logInfo(kTag, "TCP segments are rewritten by the stack (" + error + ")");
    }

    asio::awaitable<std::pair<error_code, std::size_t>> read(std::span<std::uint8_t> buffer) override
    {
        // While the device has packets waiting, they are read here and now: a trip through the reactor and the
        // scheduler for each would cost more than the read. Every few dozen the loop yields all the same, so that
        // the listener and UDP on the same strand get their turn.
        if (m_readsInARow < kReadsInARow && m_reader.is_open()) {
            ssize_t count = ::read(m_reader.native_handle(), buffer.data(), buffer.size());
            if (count > 0) {
                ++m_readsInARow;
                co_return std::pair{error_code{}, static_cast<std::size_t>(count)};
            }
        }
        m_readsInARow = 0;
        auto [ec, count] = co_await m_reader.async_read_some(asio::buffer(buffer.data(), buffer.size()), kAwait);
        co_return std::pair{ec, count};
    }

    error_code write(std::span<const std::uint8_t> frame) override
    {
        ssize_t written = ::write(m_device.descriptor(), frame.data(), frame.size());
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            return error_code(errno, asio::error::get_system_category());
        return {};
    }

    void cancel() override
    {
        error_code ignored;
        m_reader.close(ignored);
    }

    [[nodiscard]] std::size_t headerSize() const override { return TunDevice::kVnetHeader; }
    // VIRTIO_NET_HDR_F_NEEDS_CSUM: the checksum is completed after us, over the ports we change too.
    [[nodiscard]] bool checksumPending(std::span<const std::uint8_t> frame) const override
    {
        return !frame.empty() && (frame[0] & 0x01) != 0;
    }
    [[nodiscard]] const Address& address() const override { return m_device.address(); }
    [[nodiscard]] const Address& peerAddress() const override { return m_device.peerAddress(); }
    [[nodiscard]] int mtu() const override { return m_device.mtu(); }

    bool rewriteFlow(const IpPacket::Endpoint& source, const IpPacket::Endpoint& destination,
                     const IpPacket::Endpoint& newSource, const IpPacket::Endpoint& newDestination) override
    {
        return m_rewrite.isOpen() && m_rewrite.add(source, destination, newSource, newDestination);
    }
    void forgetFlow(const IpPacket::Endpoint& source, const IpPacket::Endpoint& destination) override
    {
        m_rewrite.remove(source, destination);
    }

private:
    static constexpr int kReadsInARow = 32;
    TunDevice m_device;
    // Declared after the device: taken off it before it closes.
    TunRewriteProgram m_rewrite;
    asio::posix::stream_descriptor m_reader;
    int m_readsInARow = 0;
};

} // namespace

std::unique_ptr<PacketDevice> PacketDevice::create(Executor executor)
{
    return std::make_unique<TunPacketDevice>(std::move(executor));
}

} // namespace kelmora::engine
