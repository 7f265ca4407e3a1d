#pragma once

#include "dto/Configuration.h"

#include <optional>

// Share links read into configurations. The four wrappers turn one link (already trimmed) into a
// configuration of its protocol with the link's display name; the link's errors pass to the caller.
// The import pipeline itself is ImportService.
class AppManager {
public:
    static Configuration _createVlessConfig(const QString& link);
    static Configuration _createVmessConfig(const QString& link);
    static Configuration _createTrojanConfig(const QString& link);
    static Configuration _createShadowsocksConfig(const QString& link);

    // The wrapper of the first scheme (case-sensitive) the line starts with; none for other lines.
    static std::optional<Configuration> _createConfigFromUrl(const QString& line);
    // True when the line starts with one of those schemes.
    static bool _isSupportedProtocolUrl(const QString& line);
};
