#pragma once
// Card swipes through the serial path, timed to their answer on the screen.
// - SerialPty: a pseudo-terminal pair made by socat; the station's reader opens one end as
//   its serial port, the card reader's bytes are written into the other.
// - Swiper: writes swipes into the pty from a thread of its own, each at its moment, and
//   takes the time its last byte was written.
// - HintWatch: each hint the station shows (ShowHintText writes it to the test log, seen
//   as it happens, bench_testlog.h) with the name the employee card showed then, and when
//   it reached the screen: at once when the label already showed that text, else at the
//   end of the window's paint that drew the label (bench_app.h).
// A swipe's answer is the first hint after its last byte was written while the card shows
// the swiping employee's name.

#include "bench_app.h"
#include "bench_testlog.h"
#include "bench_venue.h"

#include "platform/serial/settings.h"
#include "platform/system/system.h"
#include "terminal/rskaoqindaka.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

class SerialPty {
public:
    SerialPty() {
        const QString options = QStringLiteral("pty,raw,echo=0,link=");
        socat_.start(QStringLiteral("socat"), {options + Device(), options + readerEnd()});
        QDeadlineTimer deadline(10000);
        while (!(QFileInfo::exists(Device()) && QFileInfo::exists(readerEnd())) &&
               !deadline.hasExpired() && socat_.state() != QProcess::NotRunning)
            QThread::msleep(10);
        fd_ = ::open(QFile::encodeName(readerEnd()).constData(), O_RDWR | O_NOCTTY);
    }
    ~SerialPty() {
        if (fd_ >= 0)
            ::close(fd_);
        socat_.terminate();
        if (!socat_.waitForFinished(5000)) {
            socat_.kill();
            socat_.waitForFinished(5000);
        }
    }
    SerialPty(const SerialPty&) = delete;
    SerialPty& operator=(const SerialPty&) = delete;

    bool Ok() const { return fd_ >= 0; }
    // The pty as the reader of port COM3, or false (and said) when socat made none.
    bool UseAsCom3() const {
        if (!Ok()) {
            std::fprintf(stderr, "socat made no pty pair (is socat installed?)\n");
            return false;
        }
        platform::SerialSettings serial = platform::GetSerialSettings();
        serial.devices.insert(QStringLiteral("COM3"), Device());
        platform::SetSerialSettings(serial);
        return true;
    }
    // The end the station opens.
    QString Device() const { return dir_.filePath(QStringLiteral("station")); }
    // All of bytes, as the reader sends them; false when the pty refused them.
    bool Send(const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::write(fd_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n < 0)
                return false;
            done += n;
        }
        return true;
    }

private:
    QString readerEnd() const { return dir_.filePath(QStringLiteral("reader")); }
    QTemporaryDir dir_;
    QProcess socat_;
    int fd_ = -1;
};

struct Swipe {
    int employee = 0;          // n of the venue (bench_venue.h)
    double atMs = 0;           // after the start of the run
    Clock::time_point written; // when its last byte was in the pty
};

// Writes the swipes, each at its moment after Start, from a thread of its own.
class Swiper {
public:
    Swiper(SerialPty& pty, std::vector<Swipe> swipes) : pty_(pty), swipes_(std::move(swipes)) {}
    ~Swiper() { Join(); }
    void Start() {
        thread_ = std::thread([this] {
            const Clock::time_point start = Clock::now();
            for (Swipe& s : swipes_) {
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(static_cast<long long>(s.atMs * 1000)));
                if (!pty_.Send(CardNo(s.employee).toLatin1() + "\r\n"))
                    failed_ = true;
                s.written = Clock::now();
                ++sent_;
            }
            done_ = true;
        });
    }
    bool Done() const { return done_; }
    int Sent() const { return sent_; }
    bool Failed() const { return failed_; }
    // After Done.
    const std::vector<Swipe>& Swipes() const { return swipes_; }
    void Join() {
        if (thread_.joinable())
            thread_.join();
    }

private:
    SerialPty& pty_;
    std::vector<Swipe> swipes_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int> sent_{0};
};

class HintWatch {
public:
    // The window's hints from now on; the station's test log goes to file.
    HintWatch(BenchApplication& app, terminal::TfrmRSKaoQinDaKa& window, const QString& file)
        : app_(app), window_(window), file_(file), mainThread_(QThread::currentThread()) {
        QFile::remove(file_);
        app_.Watch(&window_, window_.pnlShowHint);
        app_.OnHintShown = [this](Clock::time_point at) {
            std::lock_guard lock(mutex_);
            for (size_t i : waiting_)
                writes_[i].shown = at;
            waiting_.clear();
        };
        WatchTestLog(file_, [this] { written(); });
        platform::SetTestLog(file_);
    }
    ~HintWatch() {
        platform::SetTestLog(QString());
        WatchTestLog(QString(), {});
        app_.OnHintShown = nullptr;
        app_.Watch(nullptr, nullptr);
    }
    HintWatch(const HintWatch&) = delete;
    HintWatch& operator=(const HintWatch&) = delete;

    struct Answer {
        bool found = false;
        double toSetMs = 0;   // last byte -> ShowHintText
        double toShownMs = 0; // last byte -> the hint on the screen
        QString hint;
    };

    // The answer to a swipe of employee n whose last byte was written at `written`.
    Answer AnswerOf(int n, Clock::time_point written) {
        readLines();
        const QString name = QStringLiteral("员工%1").arg(EmployeeId(n));
        std::lock_guard lock(mutex_);
        Answer a;
        for (const Write& w : writes_) {
            if (w.at < written || !w.hint || w.name != name)
                continue;
            a.found = true;
            a.toSetMs = MsBetween(written, w.at);
            a.toShownMs = w.shown ? MsBetween(written, *w.shown) : -1;
            a.hint = w.text;
            break;
        }
        return a;
    }
    // Lines of the test log that could not be paired with their writing (0 when all were).
    int Unpaired() {
        readLines();
        return unpaired_;
    }

private:
    struct Write {
        Clock::time_point at;
        QString name;                           // the employee card's name then
        std::optional<Clock::time_point> shown; // the label's text on the screen
        bool hint = false;                      // a hint (not a log line): from the file
        QString text;
    };

    void written() {
        if (reading_)
            return;
        Write w;
        w.at = Clock::now();
        const bool main = QThread::currentThread() == mainThread_;
        std::lock_guard lock(mutex_);
        if (main) {
            w.name = window_.edtXingMing->text();
            // Written by ShowHintText right after the label took its text.
            if (window_.pnlShowHint->text() == app_.PaintedHint())
                w.shown = w.at;
            else
                waiting_.push_back(writes_.size());
        }
        writes_.push_back(std::move(w));
    }

    // Pairs the file's lines with the writings, in their order.
    void readLines() {
        {
            std::lock_guard lock(mutex_);
            if (read_ == writes_.size())
                return;
            read_ = writes_.size();
        }
        QFile f(file_);
        reading_ = true; // this opening is not the station's
        const bool opened = f.open(QIODevice::ReadOnly);
        reading_ = false;
        if (!opened)
            return;
        const QList<QByteArray> lines = f.readAll().split('\n');
        std::lock_guard lock(mutex_);
        size_t i = 0;
        for (const QByteArray& line : lines) {
            if (line.isEmpty())
                continue;
            if (i < writes_.size()) {
                writes_[i].hint = line.startsWith("hint ");
                writes_[i].text = QString::fromUtf8(line);
            }
            ++i;
        }
        unpaired_ = static_cast<int>(std::max(i, writes_.size()) - std::min(i, writes_.size()));
    }

    BenchApplication& app_;
    terminal::TfrmRSKaoQinDaKa& window_;
    QString file_;
    QThread* mainThread_;
    std::mutex mutex_;
    std::vector<Write> writes_;
    std::vector<size_t> waiting_;
    int unpaired_ = 0;
    size_t read_ = 0; // writings when the file was last read
    std::atomic<bool> reading_{false};
};

struct SwipeFigures {
    int swipes = 0;
    int answered = 0;
    double setP50 = 0, setP99 = 0, setMax = 0;
    double shownP50 = 0, shownP99 = 0, shownMax = 0;
};

inline double NearestRank(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(rank, v.size() - 1)];
}

inline SwipeFigures FiguresOf(HintWatch& watch, const std::vector<Swipe>& swipes) {
    SwipeFigures f;
    std::vector<double> set, shown;
    for (const Swipe& s : swipes) {
        ++f.swipes;
        const HintWatch::Answer a = watch.AnswerOf(s.employee, s.written);
        if (!a.found || a.toShownMs < 0)
            continue;
        ++f.answered;
        set.push_back(a.toSetMs);
        shown.push_back(a.toShownMs);
    }
    f.setP50 = NearestRank(set, 50);
    f.setP99 = NearestRank(set, 99);
    f.setMax = NearestRank(set, 100);
    f.shownP50 = NearestRank(shown, 50);
    f.shownP99 = NearestRank(shown, 99);
    f.shownMax = NearestRank(shown, 100);
    return f;
}

} // namespace bench
