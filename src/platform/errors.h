#pragma once
// The error classes the station relies on. Each step of the station decides by class
// (and for database errors by code) whether an error is reported, swallowed or fatal.

#include <QString>

#include <cstdint>
#include <stdexcept>

namespace platform {

// Base of the station's own hierarchy; anything else is "outside" and passes through
// the handlers that only know this base.
class Exception : public std::runtime_error {
public:
    explicit Exception(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EAESError : public Exception {
public:
    using Exception::Exception;
};

class EIntOverflow : public Exception {
public:
    using Exception::Exception;
};

// A database error. Connection-level failures carry E_FAIL; statement errors another code.
class EOleException : public Exception {
public:
    static constexpr uint32_t E_FAIL_CODE = 0x80004005u;
    static constexpr uint32_t DB_E_ERRORSINCOMMAND = 0x80040E14u;

    EOleException(const QString& message, uint32_t code) : Exception(message), code_(code) {}
    uint32_t ErrorCode() const { return code_; }

private:
    uint32_t code_;
};

// Socket errors of the UDP listener and the TCP client.
class EIdSocketError : public Exception {
public:
    // The Winsock numbers the station tests for.
    static constexpr int WSAECONNREFUSED = 10061;
    static constexpr int WSAETIMEDOUT = 10060;
    static constexpr int WSAEHOSTUNREACH = 10065;
    static constexpr int WSAHOST_NOT_FOUND = 11001;

    EIdSocketError(const QString& message, int lastError)
        : Exception(message), lastError_(lastError) {}
    int LastError() const { return lastError_; }

private:
    int lastError_;
};

class EIdCouldNotBindSocket : public Exception {
public:
    using Exception::Exception;
};

} // namespace platform
