// A driver library for the device stand-in (protocol.h), through the station's driver
// interface. Blocking requests with a time-out; a reader thread splits replies from events.
#include "platform/device/attdev_abi.h"
#include "protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Limits in milliseconds: a connect waits up to 3 s for the handshake, and each reply up to 5 s.
constexpr int kConnectTimeoutMs = 3000;
constexpr int kReplyTimeoutMs = 5000;
// Returned for transport or protocol errors, as opposed to 0 (a refused connection, or a reply
// whose result is 0) and 1.
constexpr int kDriverFailure = -1;

// Splits on tabs and keeps empty fields: "OK\t1\t5" gives {OK,1,5}, "a\t" gives {a,""}, and an
// empty line gives one empty field.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        out.push_back(
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return out;
        start = tab + 1;
    }
}

// Text that is not a number reads as 0, and trailing text is ignored: "12x" gives 12.
int toInt(const std::string& text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// Fields from index first on: enroll, then the integers in the order of the record.
bool parseRecord(const std::vector<std::string>& f, size_t first, bool withInvalid,
                 attdev_record& r, int* invalid) {
    // With first at 1, an EVENT line needs 12 fields (it carries the invalid flag) and a REC line
    // needs 11.
    const size_t needed = first + (withInvalid ? 11 : 10);
    if (f.size() < needed)
        return false;
    std::memset(&r, 0, sizeof r);
    // An enroll number longer than the buffer is cut to fit and stays terminated.
    std::snprintf(r.enroll_number, sizeof r.enroll_number, "%s", f[first].c_str());
    size_t i = first + 1;
    if (withInvalid)
        *invalid = toInt(f[i++]);
    // The two layouts put state and method in opposite order: events give state then method,
    // records give method then state.
    if (withInvalid) {
        r.att_state = toInt(f[i++]);
        r.verify_method = toInt(f[i++]);
    } else {
        r.verify_method = toInt(f[i++]);
        r.att_state = toInt(f[i++]);
    }
    r.year = toInt(f[i++]);
    r.month = toInt(f[i++]);
    r.day = toInt(f[i++]);
    r.hour = toInt(f[i++]);
    r.minute = toInt(f[i++]);
    r.second = toInt(f[i++]);
    r.work_code = toInt(f[i++]);
    return true;
}

} // namespace

// One connection. The caller's thread sends requests and waits on replies, while readLoop owns all
// receiving. mutex guards replies and broken; handlerMutex guards the event callback and its
// context.
struct attdev_device {
    int fd = -1;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::string> replies;
    bool broken = false;

    std::mutex handlerMutex;
    attdev_event_fn handler = nullptr;
    void* context = nullptr;

    // Records from the last attdev_read_all, handed out in order through next.
    std::vector<attdev_record> fetched;
    size_t next = 0;

    void readLoop() {
        std::string pending;
        char buf[4096];
        for (;;) {
            // A blocking read: the shutdown in disconnect makes it return 0, which ends the loop.
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                // On end of stream or an error, broken is set and waiters are woken, so receive
                // returns at once instead of waiting out its time-out.
                std::lock_guard lock(mutex);
                broken = true;
                arrived.notify_all();
                return;
            }
            // Partial data stays in pending until a newline completes a line.
            pending.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                // Events arrive unasked and go to the handler on this thread, and a malformed
                // event is dropped. Every other line is queued as a reply in arrival order.
                if (line.rfind("EVENT\t", 0) == 0) {
                    attdev_record r;
                    int invalid = 0;
                    if (parseRecord(split(line), 1, true, r, &invalid)) {
                        // Because handlerMutex is held during the call, attdev_set_event_handler
                        // waits for any running handler to return.
                        std::lock_guard lock(handlerMutex);
                        if (handler)
                            handler(context, &r, invalid);
                    }
                    continue;
                }
                std::lock_guard lock(mutex);
                replies.push_back(std::move(line));
                arrived.notify_all();
            }
        }
    }

    bool send(const std::string& line) {
        const std::string data = line + "\n";
        size_t sent = 0;
        while (sent < data.size()) {
            // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE, and the loop resends whatever
            // a partial send left.
            const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    bool receive(std::string& line) {
        std::unique_lock lock(mutex);
        // Waits for a reply or a break, and returns false on time-out.
        if (!arrived.wait_for(lock, std::chrono::milliseconds(kReplyTimeoutMs),
                              [this] { return !replies.empty() || broken; }))
            return false;
        // Replies queued before a break are still delivered; only an empty queue with broken set
        // fails.
        if (replies.empty())
            return false;
        line = std::move(replies.front());
        replies.pop_front();
        return true;
    }

    // One request: its result (1 or 0) and values, or kDriverFailure.
    int request(const std::string& line, std::vector<std::string>* values = nullptr) {
        // Without a connection, each request answers 0 rather than failure.
        if (fd < 0)
            return 0;
        std::string reply;
        // Replies carry no id, so the next queued reply is taken as the answer to this request.
        if (!send(line) || !receive(reply))
            return kDriverFailure;
        const std::vector<std::string> f = split(reply);
        // A reply is OK, a result and then values: "OK\t1\t42" gives 1 with values {42}. A reply
        // that does not start with OK fails.
        if (f.size() < 2 || f[0] != "OK")
            return kDriverFailure;
        if (values)
            values->assign(f.begin() + 2, f.end());
        return toInt(f[1]) ? 1 : 0;
    }

    void disconnect() {
        if (fd < 0)
            return;
        ::shutdown(fd, SHUT_RDWR);
        if (reader.joinable())
            reader.join();
        ::close(fd);
        fd = -1;
        // Stale replies and the broken flag are cleared so that a later connection starts clean.
        std::lock_guard lock(mutex);
        replies.clear();
        broken = false;
    }
};

extern "C" {

int attdev_abi_version(void) {
    return ATTDEV_ABI_VERSION;
}

attdev_device* attdev_open(void) {
    return new attdev_device();
}

void attdev_close(attdev_device* device) {
    if (!device)
        return;
    device->disconnect();
    delete device;
}

int attdev_connect(attdev_device* device, const char* address, int port) {
    // Any previous connection is closed first, so connecting again replaces it.
    device->disconnect();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // A port out of range or an address that is not dotted IPv4 answers 0, as a refused connection
    // does; only a failure to create the socket gives kDriverFailure.
    if (port <= 0 || port > 65535 || inet_pton(AF_INET, address, &sa.sin_addr) != 1)
        return 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kDriverFailure;
    const int flags = fcntl(fd, F_GETFL);
    // A non-blocking connect lets poll apply the 3 s limit, and SO_ERROR then tells whether the
    // handshake succeeded.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (rc < 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        rc = ::poll(&p, 1, kConnectTimeoutMs) == 1 ? 0 : -1;
        int error = 0;
        socklen_t len = sizeof error;
        if (rc == 0 && (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0 || error != 0))
            rc = -1;
    }
    if (rc < 0) {
        ::close(fd);
        return 0;
    }
    // The original flags are restored so the reader thread's recv blocks.
    fcntl(fd, F_SETFL, flags);
    int one = 1;
    // Request lines are small, and TCP_NODELAY sends each one at once.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    device->fd = fd;
    // The reader starts only after fd is set, because readLoop reads from it.
    device->reader = std::thread([device] { device->readLoop(); });
    return 1;
}

int attdev_enable(attdev_device* device, int machine, int enabled) {
    return device->request("ENABLE\t" + std::to_string(machine) + "\t" +
                           std::to_string(enabled ? 1 : 0));
}

int attdev_set_event_handler(attdev_device* device, attdev_event_fn fn, void* context) {
    std::lock_guard lock(device->handlerMutex);
    device->handler = fn;
    device->context = context;
    return 1;
}

int attdev_register_events(attdev_device* device, int machine, int mask) {
    return device->request("REGISTER\t" + std::to_string(machine) + "\t" + std::to_string(mask));
}

int attdev_last_error(attdev_device* device, int* code) {
    std::vector<std::string> values;
    const int rc = device->request("LASTERROR", &values);
    if (rc == 1 && !values.empty())
        *code = toInt(values[0]);
    return rc;
}

int attdev_status(attdev_device* device, int machine, int status, int* value) {
    std::vector<std::string> values;
    const int rc = device->request(
        "STATUS\t" + std::to_string(machine) + "\t" + std::to_string(status), &values);
    if (rc == 1 && !values.empty())
        *value = toInt(values[0]);
    return rc;
}

int attdev_read_all(attdev_device* device, int machine) {
    std::vector<std::string> values;
    const int rc = device->request("READALL\t" + std::to_string(machine), &values);
    // The old batch is dropped even when the request fails, so attdev_next_record then returns 0.
    device->fetched.clear();
    device->next = 0;
    if (rc != 1)
        return rc;
    // The first value is the record count; that many REC lines follow as further replies, each
    // within the reply time-out.
    const int count = values.empty() ? 0 : toInt(values[0]);
    for (int i = 0; i < count; ++i) {
        std::string line;
        if (!device->receive(line))
            return kDriverFailure;
        attdev_record r;
        const std::vector<std::string> f = split(line);
        // A wrong line ends the read with failure and leaves the records read so far in fetched.
        if (f.empty() || f[0] != "REC" || !parseRecord(f, 1, false, r, nullptr))
            return kDriverFailure;
        device->fetched.push_back(r);
    }
    return 1;
}

// The machine argument is not used; records come in order from the last attdev_read_all, and 0
// means none are left.
int attdev_next_record(attdev_device* device, int, attdev_record* record) {
    if (device->next >= device->fetched.size())
        return 0;
    *record = device->fetched[device->next++];
    return 1;
}

int attdev_clear(attdev_device* device, int machine) {
    return device->request("CLEAR\t" + std::to_string(machine));
}

} // extern "C"
