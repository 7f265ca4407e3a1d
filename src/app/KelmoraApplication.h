#pragma once

#include "log/GuardedApplication.h"

#include <QApplication>

using KelmoraApplication = GuardedApplication<QApplication>;
