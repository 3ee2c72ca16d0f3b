#pragma once
// The clock-in's own words for an identification it did not finish, for the logs of the
// paths that keep such a record; empty where the clock-in gives none.

#include <QString>

namespace terminal {

template <class Window> QString ClockInFailureOf(const Window& w) {
    if constexpr (requires { w.ClockInFailure(); })
        return w.ClockInFailure();
    else
        return QString();
}

} // namespace terminal
