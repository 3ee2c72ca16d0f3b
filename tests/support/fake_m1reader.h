#pragma once
// The stand-in reader libraries (tests/probes/fake_m1reader) put in force for one test: the
// reader layer loads them from their folder, and the test scripts cards and reads the calls
// each library received. Only for test binaries that define FAKE_M1READER_DIR.

#include "platform/m1reader/library.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace testsupport {

class FakeM1Library {
public:
    explicit FakeM1Library(const char* file) {
        const QString path =
            QDir(QStringLiteral(FAKE_M1READER_DIR)).filePath(QString::fromLatin1(file));
        handle_ = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle_, nullptr) << dlerror();
        reset_ = fn<void (*)()>("fake_reset");
        setHandle_ = fn<void (*)(int32_t, int32_t)>("fake_set_handle");
        setBeepStatus_ = fn<void (*)(int16_t)>("fake_set_beep_status");
        pushCard_ = fn<void (*)(int16_t, uint32_t)>("fake_push_card");
        calls_ = fn<int32_t (*)(char*, int32_t)>("fake_calls");
        clearCalls_ = fn<void (*)()>("fake_clear_calls");
        reset_();
    }
    ~FakeM1Library() {
        if (handle_) {
            reset_();
            dlclose(handle_);
        }
    }
    FakeM1Library(const FakeM1Library&) = delete;
    FakeM1Library& operator=(const FakeM1Library&) = delete;

    // What an open at baud returns (baud 0: at every rate not named); 7 by default.
    void setHandle(int32_t baud, int32_t handle) { setHandle_(baud, handle); }
    void setBeepStatus(int16_t status) { setBeepStatus_(status); }
    // The next card request's answer; unscripted requests find no card (status 1).
    void pushCard(uint32_t serial, int16_t status = 0) { pushCard_(status, serial); }
    // Every call so far, "name(arg,...)" each.
    QStringList calls() const {
        QByteArray buffer(calls_(nullptr, 0) + 1, '\0');
        calls_(buffer.data(), static_cast<int32_t>(buffer.size()));
        return QString::fromLatin1(buffer.constData()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The record starts afresh; the script stays.
    void clearCalls() { clearCalls_(); }

private:
    template <typename F> F fn(const char* name) {
        return handle_ ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
    }
    void* handle_ = nullptr;
    void (*reset_)() = nullptr;
    void (*setHandle_)(int32_t, int32_t) = nullptr;
    void (*setBeepStatus_)(int16_t) = nullptr;
    void (*pushCard_)(int16_t, uint32_t) = nullptr;
    int32_t (*calls_)(char*, int32_t) = nullptr;
    void (*clearCalls_)() = nullptr;
};

// Both libraries, loaded by the reader layer from the fake folder while this lives.
class FakeM1Readers {
public:
    FakeM1Readers() : previous_(platform::GetM1ReaderSettings()) {
        platform::UnloadM1ReaderLibraries();
        platform::SetM1ReaderSettings({QStringLiteral(FAKE_M1READER_DIR)});
    }
    ~FakeM1Readers() {
        platform::UnloadM1ReaderLibraries();
        platform::SetM1ReaderSettings(previous_);
    }

    FakeM1Library symif{"libsymif.so"};
    FakeM1Library mwrf32{"libmwrf32.so"};

private:
    platform::M1ReaderSettings previous_;
};

} // namespace testsupport
