#pragma once

// Heavy library headers, compiled once for the engine's translation units.
#include <boost/asio.hpp>
#include <nlohmann/json.hpp>
