// Arbitrary JSON into every record reader. A reader either gives a record or raises one of the
// program's errors; a record it gives writes a JSON form that reads back to the same text.
#include "dto/Configuration.h"
#include "dto/DomainInfo.h"
#include "dto/Ruleset.h"
#include "dto/RulesetApp.h"
#include "dto/Subscription.h"
#include "singbox/models/outbound/SingBoxOutbound.h"
#include "singbox/models/shared/OutboundTLS.h"
#include "singbox/models/v2ray_transport/SingBoxV2rayTransport.h"
#include "utils/Errors.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace {

template <typename Read, typename Write> void check(const Json& input, Read read, Write write) {
    std::string written;
    try {
        written = write(read(input)).dump();
    } catch (const KelmoraError&) {
        return; // refused with a message: fine
    }
    const std::string again = write(read(Json::parse(written))).dump();
    if (again != written) {
        std::fprintf(stderr, "round trip changed the record:\n%s\n%s\n", written.c_str(), again.c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Read as a stored record is read: through the program's own parser, with its depth limit.
    Json input;
    try {
        input =
            JsonFields::parseText(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    } catch (const FormatError&) {
        return 0;
    }
    const auto self = [](const auto& record) { return record.toJson(); };
    const auto viaPointer = [](const auto& pointer) { return pointer->toJson(); };
    check(
        input, [](const Json& j) { return SingBoxOutbound::fromJson(j); }, viaPointer);
    check(
        input, [](const Json& j) { return SingBoxV2rayTransport::fromJson(j); }, viaPointer);
    check(
        input, [](const Json& j) { return OutboundTLS::fromJson(j); }, self);
    check(
        input, [](const Json& j) { return Configuration::fromJson(j); }, self);
    check(
        input, [](const Json& j) { return DomainInfo::fromJson(j); }, self);
    check(
        input, [](const Json& j) { return Ruleset::fromJson(j); }, self);
    check(
        input, [](const Json& j) { return RulesetApp::fromJson(j); }, self);
    check(
        input,
        [](const Json& j) {
            Subscription subscription = Subscription::fromJson(j);
            (void)subscription.isMayUpdated();
            return subscription;
        },
        self);
    return 0;
}
