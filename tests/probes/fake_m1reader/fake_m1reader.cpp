// A stand-in for both USB M1 reader libraries, with their C interface: it records every call
// and answers card requests from a script. Built twice, as libsymif.so and libmwrf32.so;
// each copy keeps its own record. The fake_* functions let a test script and read it.

#include "platform/m1reader/abi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Card {
    int16_t status;
    uint32_t serial;
};

struct State {
    std::mutex mutex;
    std::string calls;
    std::map<int32_t, int32_t> handleByBaud; // baud -> handle; 0 = every other baud
    int16_t beepStatus = 0;
    std::deque<Card> cards;
};

State& state() {
    static State s;
    return s;
}

void record(const char* name, std::initializer_list<long long> args) {
    std::string line = name;
    line += '(';
    bool first = true;
    for (long long a : args) {
        if (!first)
            line += ',';
        line += std::to_string(a);
        first = false;
    }
    line += ")\n";
    std::lock_guard lock(state().mutex);
    state().calls += line;
}

int32_t open(const char* name, int32_t port, int32_t baud) {
    record(name, {port, baud});
    std::lock_guard lock(state().mutex);
    auto& m = state().handleByBaud;
    auto it = m.find(baud);
    if (it == m.end())
        it = m.find(0);
    return it == m.end() ? 7 : it->second;
}

int16_t request(const char* name, int32_t handle, int32_t mode, uint32_t* serial) {
    record(name, {handle, mode});
    std::lock_guard lock(state().mutex);
    if (state().cards.empty())
        return 1; // no card on the reader
    const Card card = state().cards.front();
    state().cards.pop_front();
    if (card.status == 0)
        *serial = card.serial;
    return card.status;
}

} // namespace

// The libraries' functions.
FAKE_EXPORT int32_t open_reader(int32_t port, int32_t baud) {
    return open("open_reader", port, baud);
}
FAKE_EXPORT void close_reader(int32_t handle) {
    record("close_reader", {handle});
}
// A library of another version that lacks the card request (FAKE_WITHOUT_CHECK_CARD).
#ifndef FAKE_WITHOUT_CHECK_CARD
FAKE_EXPORT int16_t check_card(int32_t handle, int32_t mode, uint32_t* serial) {
    return request("check_card", handle, mode, serial);
}
#endif
FAKE_EXPORT void sleep_card(int32_t handle) {
    record("sleep_card", {handle});
}
FAKE_EXPORT void mif_reset(int32_t handle, int32_t ms) {
    record("mif_reset", {handle, ms});
}
FAKE_EXPORT int16_t cmd_beep(int32_t handle, int32_t length, int32_t times) {
    record("cmd_beep", {handle, length, times});
    std::lock_guard lock(state().mutex);
    return state().beepStatus;
}
FAKE_EXPORT int32_t rf_init(int32_t port, int32_t baud) {
    return open("rf_init", port, baud);
}
FAKE_EXPORT void rf_exit(int32_t handle) {
    record("rf_exit", {handle});
}
FAKE_EXPORT int16_t rf_card(int32_t handle, int32_t mode, uint32_t* serial) {
    return request("rf_card", handle, mode, serial);
}
FAKE_EXPORT void rf_reset(int32_t handle, int32_t ms) {
    record("rf_reset", {handle, ms});
}
FAKE_EXPORT void rf_beep(int32_t handle, int32_t length) {
    record("rf_beep", {handle, length});
}

// Control of the fake.
FAKE_EXPORT void fake_reset() {
    std::lock_guard lock(state().mutex);
    state().calls.clear();
    state().handleByBaud.clear();
    state().beepStatus = 0;
    state().cards.clear();
}
FAKE_EXPORT void fake_clear_calls() {
    std::lock_guard lock(state().mutex);
    state().calls.clear();
}
// The handle an open at this baud rate returns (baud 0: at every rate not named); 7 unset.
FAKE_EXPORT void fake_set_handle(int32_t baud, int32_t handle) {
    std::lock_guard lock(state().mutex);
    state().handleByBaud[baud] = handle;
}
FAKE_EXPORT void fake_set_beep_status(int16_t status) {
    std::lock_guard lock(state().mutex);
    state().beepStatus = status;
}
// The answer to the next card request not yet scripted; without one: status 1, no card.
FAKE_EXPORT void fake_push_card(int16_t status, uint32_t serial) {
    std::lock_guard lock(state().mutex);
    state().cards.push_back({status, serial});
}
// The calls so far, one "name(arg,...)" a line; copies at most size - 1 bytes and a NUL,
// returns the full length.
FAKE_EXPORT int32_t fake_calls(char* buffer, int32_t size) {
    std::lock_guard lock(state().mutex);
    const std::string& c = state().calls;
    if (size > 0) {
        const size_t n = std::min(c.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, c.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int32_t>(c.size());
}
