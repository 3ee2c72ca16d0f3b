// Speed of the foundation's byte work: password decryption, CRC and design unpacking.
// Run: build/bench/bench_foundation
#include "foundation/aes.h"
#include "foundation/crc16.h"
#include "foundation/elaes.h"
#include "foundation/encode.h"
#include "support/packed_design_for_tests.h"

#include <benchmark/benchmark.h>

using namespace foundation;
using namespace testsupport;

// Decrypts one 16-byte block per iteration; the key schedule is expanded once before the loop, so
// only block decryption is timed.
static void BM_DecryptAesBlock128(benchmark::State& state) {
    AesKey128 key{};
    AesExpandedKey128 schedule{};
    ExpandAesKeyForDecryption128(key, schedule);
    AesBlock in{}, out{};
    for (auto _ : state) {
        DecryptAesBlock128(in, schedule, out);
        // Feeding an output byte back into the input makes each pass depend on the last, so the
        // decryption cannot be hoisted out or skipped.
        in[0] ^= out[0];
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * 16);
}
BENCHMARK(BM_DecryptAesBlock128);

static void BM_AesDecryptHexStoredPassword(benchmark::State& state) {
    const QString stored = QStringLiteral("0011223344556677") + QString(64, QLatin1Char('a'));
    for (auto _ : state)
        benchmark::DoNotOptimize(AesDecryptHex(stored, QByteArrayLiteral("F3D0C7"), 0));
}
BENCHMARK(BM_AesDecryptHexStoredPassword);

static void BM_Crc16(benchmark::State& state) {
    QByteArray data(60000, 'x');
    for (auto _ : state) {
        // The CRC restarts from zero each pass, so every iteration covers the same 60000 bytes.
        uint16_t crc = 0;
        Crc16Update(reinterpret_cast<const uint8_t*>(data.constData()), 60000, crc);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * 60000);
}
BENCHMARK(BM_Crc16);

static void BM_UnpackDesign(benchmark::State& state) {
    QByteArray plain;
    // The 2000 numbered lines are compressed and packed once before the loop, so only unpacking is
    // timed.
    for (int i = 0; i < 2000; ++i)
        plain += QByteArray("text line of a slip design ") + QByteArray::number(i) + '\n';
    const QByteArray record = BuildPackedRecordForTests(ZlibCompressForTests(plain));
    const int32_t total = static_cast<int32_t>(record.size());
    for (auto _ : state) {
        TBytes out;
        UnpackDesign(record, total, out);
        benchmark::DoNotOptimize(out);
    }
    // Throughput counts unpacked bytes, not the smaller packed record, so the rate is measured in
    // output produced.
    state.SetBytesProcessed(state.iterations() * plain.size());
}
BENCHMARK(BM_UnpackDesign);

BENCHMARK_MAIN();
