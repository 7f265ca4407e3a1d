#pragma once

#include "config/Config.h"

#include <stdexcept>
#include <string>

namespace kelmora::engine {

// Thrown when a document cannot be served; what() is the message `start` hands back.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads and checks a sing-box 1.10 document. Every key is either understood or refused with a message naming
// it: a field that would change the engine's behaviour is never dropped quietly.
class ConfigReader {
public:
    static Config readFile(const std::string& path);
    static Config readText(const std::string& text);
    // One entry of a document's "outbounds", on its own (a selector's members are not checked).
    static OutboundOptions readSingleOutbound(const std::string& text);
};

} // namespace kelmora::engine
