#pragma once

namespace kelmora::engine {

inline constexpr const char* kEngineName = "kelmora-engine";
inline constexpr const char* kEngineVersion = "0.1.0";
inline constexpr const char* kDocumentFormat = "1.10";

} // namespace kelmora::engine
