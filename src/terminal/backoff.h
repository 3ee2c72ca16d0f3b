#pragma once
// Back-off of retries: the first wait, doubled after each failure up to the last.

#include <algorithm>
#include <cstdint>

namespace terminal {

struct TBackOff {
    int firstMs;
    int maxMs;
    int tries = 0;
    int next() {
        const int64_t ms = static_cast<int64_t>(firstMs) << std::min(tries, 20);
        ++tries;
        return static_cast<int>(std::min<int64_t>(ms, maxMs));
    }
};

} // namespace terminal
