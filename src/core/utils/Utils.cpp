#include "Utils.h"

#include "Platform.h"

bool Utils::isAdmin() { return platform::isAdmin(); }
