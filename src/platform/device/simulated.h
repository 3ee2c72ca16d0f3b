#pragma once
// Simulated attendance devices behind the device layer, for tests and demonstrations:
// while a TSimulatedDevices lives, every new TCZKEM talks to the device registered under
// the address and port it connects to. A test scripts records, failures and real-time
// events and reads back what the station did to the device.

#include "platform/device/device.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class TSimulatedDevice {
public:
    TSimulatedDevice(const QString& address, int port) : address_(address), port_(port) {}

    QString Address() const { return address_; }
    int Port() const { return port_; }

    // Records the device holds, oldest first.
    void AddRecord(const TAttRecord& record);
    void AddRecord(const QString& enroll, int year, int month, int day, int hour, int minute,
                   int second);
    QList<TAttRecord> Records() const;
    int RecordCount() const;

    // Script.
    void SetConnectable(bool value);
    void SetRegisterFails(bool fails, int lastError); // registration says no, with this code
    void SetStatusFails(bool fails);
    void SetReadAllFails(bool fails);
    // The clear says no and the records stay.
    void SetClearRefused(bool refused);
    // A read-all delivers at most this many records (the status still counts all); -1 all.
    void SetReadLimit(int limit);
    // The device drops off the network: every live connection is broken (its operations
    // make the driver fail) until it connects again.
    void Drop();
    // The named operation ("enable", "register", "status", "readall", "next", "clear")
    // makes the driver fail (EDeviceError); empty = none.
    void SetDriverFailure(const QString& operation);
    // Runs inside each operation with its log text, before the operation's effect (a test
    // may block the calling thread there).
    void SetHook(std::function<void(const QString& call)> hook);

    // A real-time attendance, delivered to every connection that registered events.
    // Returns how many connections received it.
    int RaiseEvent(const QString& enroll, int isInvalid, int attState = 0);

    // What was done to the device: "connect ADDRESS:PORT", "enable M 0|1",
    // "register M MASK", "lasterror", "status M N", "readall M", "next M", "clear M".
    QStringList Calls() const;
    bool Enabled() const;
    int Connections() const; // live connections

private:
    friend class SimulatedBackend;
    struct Session;
    void call(const QString& text, const QString& failureName);

    const QString address_;
    const int port_;
    mutable std::mutex mutex_;
    QList<TAttRecord> records_;
    bool connectable_ = true;
    bool registerFails_ = false;
    int lastError_ = 0;
    bool statusFails_ = false;
    bool readAllFails_ = false;
    bool clearRefused_ = false;
    int readLimit_ = -1;
    QString driverFailure_;
    std::function<void(const QString&)> hook_;
    QStringList calls_;
    bool enabled_ = true;
    QList<Session*> sessions_;
};

// The registry of simulated devices; installs itself as the device backend factory while
// it lives (one at a time).
class TSimulatedDevices {
public:
    TSimulatedDevices();
    ~TSimulatedDevices();
    TSimulatedDevices(const TSimulatedDevices&) = delete;
    TSimulatedDevices& operator=(const TSimulatedDevices&) = delete;

    std::shared_ptr<TSimulatedDevice> Add(const QString& address, int port);
    std::shared_ptr<TSimulatedDevice> Find(const QString& address, int port) const;

private:
    friend class SimulatedBackend;
    struct Registry;
    std::shared_ptr<Registry> registry_;
};

} // namespace platform
