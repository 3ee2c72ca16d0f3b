// Cost of the serial reader's framing: what a completed read costs when it is noise and
// when it is a card, and what a minute of noise on the line costs in all.
// Run: build/bench/bench_serial
#include "platform/serial/frames.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

QByteArray Noise(qsizetype size) {
    QByteArray noise;
    noise.reserve(size);
    for (qsizetype i = 0; noise.size() < size; ++i)
        noise.append("ab3cd7ef1gh"[i % 11]);
    return noise;
}

// One full read (2048 bytes) of a noisy line without a terminator.
void BM_FramesNoiseRead(benchmark::State& state) {
    platform::TSerialCardFrames frames;
    qint64 reports = 0;
    QObject::connect(&frames, &platform::TSerialCardFrames::Dropped,
                     [&](const QByteArray&, qint64) { ++reports; });
    const QByteArray read = Noise(2048);
    qsizetype most = 0;
    for (auto _ : state) {
        frames.Add(read);
        most = qMax(most, frames.PendingBytes());
    }
    state.SetBytesProcessed(state.iterations() * read.size());
    state.counters["pending_max_bytes"] = static_cast<double>(most);
    state.counters["drop_reports"] = static_cast<double>(reports);
}
BENCHMARK(BM_FramesNoiseRead);

// One read holding one terminated card.
void BM_FramesCardRead(benchmark::State& state) {
    platform::TSerialCardFrames frames;
    qint64 cards = 0;
    QObject::connect(&frames, &platform::TSerialCardFrames::Card, [&](const QString&) { ++cards; });
    const QByteArray read("\x02"
                          "0012345678\x03\r\n");
    for (auto _ : state)
        frames.Add(read);
    state.counters["cards"] =
        benchmark::Counter(static_cast<double>(cards), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FramesCardRead);

// A minute of noise at 9600 baud (57 600 bytes) as the port delivers it, then a card.
void MinuteOfNoise() {
    platform::TSerialCardFrames frames;
    qint64 reports = 0;
    qint64 cards = 0;
    QObject::connect(&frames, &platform::TSerialCardFrames::Dropped,
                     [&](const QByteArray&, qint64) { ++reports; });
    QObject::connect(&frames, &platform::TSerialCardFrames::Card, [&](const QString&) { ++cards; });
    const QByteArray noise = Noise(57600);
    qsizetype most = 0;
    QElapsedTimer t;
    t.start();
    for (qsizetype at = 0; at < noise.size(); at += 2048) {
        frames.Add(noise.mid(at, 2048));
        most = qMax(most, frames.PendingBytes());
    }
    frames.Add("0012345678\r\n");
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    std::printf("a minute of noise at 9600 baud, then a card: %.3f ms, at most %lld bytes "
                "waiting, %lld drop reports, %lld card\n",
                ms, static_cast<long long>(most), static_cast<long long>(reports),
                static_cast<long long>(cards));
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QCoreApplication app(argc, argv); // the frames' timers need it
    MinuteOfNoise();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
