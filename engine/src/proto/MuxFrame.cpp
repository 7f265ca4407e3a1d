#include "proto/MuxFrame.h"

#include "proto/SocksAddress.h"

#include <algorithm>

namespace kelmora::engine::mux {

namespace {

std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void putU16(std::uint16_t value, std::vector<std::uint8_t>& out)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
}

void putU16At(std::uint16_t value, std::vector<std::uint8_t>& out, std::size_t at)
{
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value & 0xff);
}

// Port, then type and address.
void writeAddress(const Destination& destination, std::vector<std::uint8_t>& out)
{
    putU16(destination.port, out);
    SocksAddress::writeAddress(destination, out, SocksAddress::Style::V2ray);
}

// The address at the start of `bytes` (all of which belongs to the metadata); the bytes it took, or 0 on error.
std::size_t readAddress(std::span<const std::uint8_t> bytes, Destination& destination, std::string& error)
{
    if (bytes.size() < 3) {
        error = "Mux frame metadata ends inside its address";
        return 0;
    }
    destination.port = readU16(bytes, 0);
    std::size_t at = 3;
    switch (bytes[2]) {
    case 1: {
        if (bytes.size() < at + 4)
            break;
        boost::asio::ip::address_v4::bytes_type ip;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 4, ip.begin());
        destination.address = boost::asio::ip::address_v4(ip);
        return at + 4;
    }
    case 2: {
        if (bytes.size() < at + 1)
            break;
        std::size_t length = bytes[at];
        if (length == 0) {
            error = "Mux frame names an empty domain";
            return 0;
        }
        if (bytes.size() < at + 1 + length)
            break;
        auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(at + 1);
        destination.domain.assign(begin, begin + static_cast<std::ptrdiff_t>(length));
        return at + 1 + length;
    }
    case 3: {
        if (bytes.size() < at + 16)
            break;
        boost::asio::ip::address_v6::bytes_type ip;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 16, ip.begin());
        destination.address = boost::asio::ip::address_v6(ip);
        return at + 16;
    }
    default:
        error = "Mux frame has unknown address type " + std::to_string(bytes[2]);
        return 0;
    }
    error = "Mux frame metadata ends inside its address";
    return 0;
}

// The frame's metadata length goes first; it is filled in once the metadata is written.
void writeFrame(std::uint16_t sessionId, Status status, const Destination& destination, const GlobalId* globalId,
                std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out)
{
    const std::size_t lengthAt = out.size();
    out.resize(out.size() + 2);
    putU16(sessionId, out);
    out.push_back(static_cast<std::uint8_t>(status));
    out.push_back(kOptionData);
    out.push_back(kNetworkUdp);
    writeAddress(destination, out);
    if (globalId != nullptr)
        out.insert(out.end(), globalId->begin(), globalId->end());
    putU16At(static_cast<std::uint16_t>(out.size() - lengthAt - 2), out, lengthAt);
    putU16(static_cast<std::uint16_t>(data.size()), out);
    out.insert(out.end(), data.begin(), data.end());
}

} // namespace

void writeNew(std::uint16_t sessionId, const Destination& destination, const GlobalId& globalId,
              std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out)
{
    writeFrame(sessionId, Status::New, destination, &globalId, data, out);
}

void writeKeep(std::uint16_t sessionId, const Destination& destination, std::span<const std::uint8_t> data,
               std::vector<std::uint8_t>& out)
{
    writeFrame(sessionId, Status::Keep, destination, nullptr, data, out);
}

ParseResult<Frame> parse(std::span<const std::uint8_t> input)
{
    using Result = ParseResult<Frame>;
    if (input.size() < 2)
        return Result::needMore();
    const std::size_t metaLength = readU16(input, 0);
    if (metaLength < 4)
        return Result::failure("Mux frame metadata of " + std::to_string(metaLength) + " bytes");
    if (metaLength > kMaxMetadata)
        return Result::failure("Mux frame metadata of " + std::to_string(metaLength) + " bytes (at most " +
                               std::to_string(kMaxMetadata) + ")");
    if (input.size() < 2 + metaLength)
        return Result::needMore();
    std::span<const std::uint8_t> meta = input.subspan(2, metaLength);

    Frame frame;
    frame.sessionId = readU16(meta, 0);
    const std::uint8_t status = meta[2];
    if (status < 1 || status > 4)
        return Result::failure("Mux frame has unknown status " + std::to_string(status));
    frame.status = static_cast<Status>(status);
    frame.options = meta[3];

    std::size_t at = 4;
    // A Keep frame names its packet's address only behind the UDP network byte.
    if (frame.status == Status::New || (frame.status == Status::Keep && meta.size() > 4 && meta[4] == kNetworkUdp)) {
        if (meta.size() < 8)
            return Result::failure("Mux frame metadata of " + std::to_string(metaLength) + " bytes ends early");
        frame.network = meta[4];
        if (frame.network != kNetworkTcp && frame.network != kNetworkUdp)
            return Result::failure("Mux frame has unknown network " + std::to_string(frame.network));
        std::string error;
        std::size_t taken = readAddress(meta.subspan(5), frame.address, error);
        if (taken == 0)
            return Result::failure(error);
        at = 5 + taken;
    }
    if (frame.status == Status::New && frame.hasData() && frame.network == kNetworkUdp && meta.size() >= at + 8)
        std::copy_n(meta.begin() + static_cast<std::ptrdiff_t>(at), 8, frame.globalId.begin());

    std::size_t consumed = 2 + metaLength;
    if (frame.hasData()) {
        if (input.size() < consumed + 2)
            return Result::needMore();
        const std::size_t dataLength = readU16(input, consumed);
        if (dataLength > kMaxData)
            return Result::failure("Mux frame data of " + std::to_string(dataLength) + " bytes (at most " +
                                   std::to_string(kMaxData) + ")");
        consumed += 2;
        if (input.size() < consumed + dataLength)
            return Result::needMore();
        frame.data = input.subspan(consumed, dataLength);
        consumed += dataLength;
    }
    return Result::done(std::move(frame), consumed);
}

} // namespace kelmora::engine::mux
