#pragma once

// Small helpers shared across the program.
class Utils {
public:
    // True when the program runs with administrator rights; never fails.
    static bool isAdmin();
};
