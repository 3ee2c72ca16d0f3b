#pragma once
// What the device log thread's two files share: logthread.cpp (the thread, its cycle and
// the devices) and logthread_records.cpp (the journal and each record's clock-in). Only
// they include this header.

#include <QString>

#include <exception>

namespace terminal::logthread {

// The text of an error, for the thread log.
QString errorText(const std::exception_ptr& error);
// An enroll number is the employee key: digits only.
bool ValidEnrollNo(const QString& enrollNo);
// What a record is marked failed with when its number or time cannot be used.
extern const QString kInvalidEnrollNo;
extern const QString kInvalidTime;

// Runs body, then finally, whatever body raised; the first error goes on.
template <class Body, class Finally> void tryFinally(Body body, Finally finally) {
    std::exception_ptr error;
    try {
        body();
    } catch (...) {
        error = std::current_exception();
    }
    try {
        finally();
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace terminal::logthread
