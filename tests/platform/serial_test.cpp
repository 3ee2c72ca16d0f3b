/*
 * Exercises the serial layer from settings to bytes: mapping COM port names to device paths,
 * reading that mapping from an INI section, cutting raw reads into card numbers with
 * TSerialCardFrames, and TComm reading one end of a socat pseudo-terminal pair. The Frames helper
 * records every Card and Dropped signal in the order raised, and its short waits let timer-driven
 * flushes happen within a test. The SerialPort fixture replaces the process-wide serial settings
 * so COM7 points at the pty, and restores the earlier settings when it is destroyed. Port tests
 * send bytes through the pty, then run the event loop until the expected bytes have been
 * delivered.
 */
#include "platform/errors.h"
#include "platform/ini/inifile.h"
#include "platform/serial/comm.h"
#include "platform/serial/frames.h"
#include "platform/serial/settings.h"
#include "platform/text/encoding.h"
#include "support/socat_pty.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using platform::SerialDeviceFor;
using platform::SerialSettings;

// Unlisted ports fall back to the default format with n-1 (COM1 gives ttyS0, COM10 gives ttyS9),
// and names match without regard to case. Entries in devices win over the format and may be any
// name, such as COMX. Zero, leading zeros, spaces, a missing number or an oversized number give an
// empty path.
TEST(SerialSettings, PortNamesMapToDevices) {
    SerialSettings s;
    s.devices.insert(QStringLiteral("COM2"), QStringLiteral("/dev/ttyUSB0"));
    s.devices.insert(QStringLiteral("COMX"), QStringLiteral("/dev/ttyACM0"));
    const struct {
        const char* port;
        const char* device;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM10", "/dev/ttyS9"},
        {"com4", "/dev/ttyS3"},
        {"COM2", "/dev/ttyUSB0"},
        {"com2", "/dev/ttyUSB0"},
        {"COMX", "/dev/ttyACM0"},
        {"COM0", ""},
        {"COM01", ""},
        {"COM", ""},
        {"COM-1", ""},
        {"COM3 ", ""},
        {"COM 3", ""},
        {"COMCOM3", ""},
        {"LPT1", ""},
        {"COM99999", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialDeviceFor(s, QString::fromLatin1(c.port)), QString::fromLatin1(c.device))
            << c.port;

    // Both placeholders are filled from the port number: COM3 gives n=3 and n-1=2, hence
    // /dev/ttyUSB3-2. With the format cleared, an unlisted port has no fallback and maps to an
    // empty string.
    s.deviceFormat = QStringLiteral("/dev/ttyUSB{n}-{n-1}");
    EXPECT_EQ(SerialDeviceFor(s, QStringLiteral("COM3")), QStringLiteral("/dev/ttyUSB3-2"));
    s.deviceFormat.clear();
    EXPECT_EQ(SerialDeviceFor(s, QStringLiteral("COM3")), QString());
}

TEST(SerialSettings, ReadFromTheirSection) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Sysconf.ini"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file is written in GBK with CRLF line ends.
    f.write(platform::ToGbk(QStringLiteral("[Station]\r\n"
                                           "SerialDevice=/dev/ttyUSB{n-1}\r\n"
                                           "serialdevicecom2=/tmp/reader\r\n"
                                           "SerialDeviceCOM5=\r\n"
                                           "SerialDeviceCOM2=/tmp/second\r\n"
                                           "SerialCardDigits=8\r\n")));
    f.close();
    // The lowercase key for COM2 comes first and is the one kept, so the later SerialDeviceCOM2 is
    // ignored. The empty COM5 entry is not stored, which leaves one device, and COM5 falls to the
    // format: {n-1} is 4, giving /dev/ttyUSB4.
    const SerialSettings s = platform::ReadSerialSettings(platform::TIniFile(path), "Station");
    EXPECT_EQ(s.deviceFormat, QStringLiteral("/dev/ttyUSB{n-1}"));
    EXPECT_EQ(s.devices.size(), 1);
    EXPECT_EQ(SerialDeviceFor(s, QStringLiteral("COM2")), QStringLiteral("/tmp/reader"));
    EXPECT_EQ(SerialDeviceFor(s, QStringLiteral("COM5")), QStringLiteral("/dev/ttyUSB4"));
    EXPECT_EQ(s.cardDigits, 8);

    // A missing file yields the defaults: /dev/ttyS{n-1}, no devices and 10 card digits.
    const SerialSettings none =
        platform::ReadSerialSettings(platform::TIniFile(dir.filePath("missing.ini")), "Station");
    EXPECT_EQ(none.deviceFormat, QStringLiteral("/dev/ttyS{n-1}"));
    EXPECT_TRUE(none.devices.isEmpty());
    EXPECT_EQ(none.cardDigits, 10);
}

// Card numbers out of completed reads, the frames' waits run short.
class Frames {
public:
    // The 20 ms waits keep timer-driven flushes fast enough for a test.
    Frames() {
        frames.WaitMs = 20;
        frames.RunGapMs = 20;
        QObject::connect(&frames, &platform::TSerialCardFrames::Card, [this](const QString& n) {
            cards.append(n);
            said.append(QStringLiteral("card ") + n);
        });
        QObject::connect(&frames, &platform::TSerialCardFrames::Dropped,
                         [this](const QByteArray& prefix, qint64 bytes) {
                             dropped.append(prefix);
                             droppedBytes.append(bytes);
                             said.append(QStringLiteral("dropped %1").arg(bytes));
                         });
    }
    // Polls up to 100 times at 10 ms (about one second), running the event loop, until nothing
    // waits, so pending fragments are flushed as cards or drops.
    void waitOut() {
        for (int i = 0; i < 100 && frames.Waiting(); ++i)
            QTest::qWait(10);
    }

    platform::TSerialCardFrames frames;
    QStringList cards;
    QList<QByteArray> dropped;
    QList<qint64> droppedBytes;
    QStringList said; // cards and drops in the order they were raised
};

// Each case: the reads, one after another (with the waits run out after each read marked
// so), the cards raised and the fragments dropped.
TEST(SerialCardFrames, CardsOfEveryShapeAndTheBytesThatCannotBeOne) {
    // waitOut runs the frames' waits out after this read, before the next one is added.
    struct Read {
        QByteArray bytes;
        bool waitOut = false;
    };
    // In these cases only digits survive, so STX 12AB34 ETX gives 1234. An unterminated run of
    // card length (10 digits) is raised at once. A shorter or longer unterminated run is dropped
    // only once its wait runs out. A terminated line over 32 bytes is dropped, and its report
    // carries the first 32 bytes.
    const struct {
        const char* name;
        QList<Read> reads;
        QStringList cards;
        QList<QByteArray> dropped;
    } cases[] = {
        {"one terminated frame",
         {{"\x02"
           "12AB34\x03\r\n"}},
         {"1234"},
         {}},
        {"two frames in one read",
         {{"0012345678\r\n0087654321\r\n"}},
         {"0012345678", "0087654321"},
         {}},
        {"a frame over two reads", {{"\r"}, {"0012"}, {"345678\r"}}, {"0012345678"}, {}},
        {"a pause inside a first frame", {{"0012"}, {"345678\n"}}, {"0012345678"}, {}},
        {"a pause inside an unterminated card", {{"0012"}, {"345678"}}, {"0012345678"}, {}},
        {"CR, LF and empty frames", {{"\r\n\r\n12\n\n34\r"}}, {"12", "34"}, {}},
        {"no digits", {{"\x02\x03\r\n"}}, {}, {}},
        {"never terminated, card length", {{"0012345678"}}, {"0012345678"}, {}},
        {"start and end codes around an unterminated card",
         {{"\x02"
           "0012345678\x03"}},
         {"0012345678"},
         {}},
        {"a start code alone before its card",
         {{"\x02"}, {"0012345678\x03\r\n"}},
         {"0012345678"},
         {}},
        {"never terminated, short", {{"0012", true}}, {}, {"0012"}},
        {"never terminated, long", {{"00123456789", true}}, {}, {"00123456789"}},
        {"a terminated number longer than a card", {{"00123456789\r"}}, {"00123456789"}, {}},
        {"a terminating reader's fragment of card length",
         {{"1\r"}, {"0012345678"}},
         {"1", "0012345678"},
         {}},
        {"a terminating reader's short fragment", {{"1\r"}, {"0012", true}}, {"1"}, {"0012"}},
        {"a stray byte then cards",
         {{"7"}, {"0012345678"}, {"0087654321"}},
         {"0012345678", "0087654321"},
         {"7"}},
        {"a stray byte then terminated cards",
         {{"7"}, {"0012345678\r\n"}, {"0087654321\r\n"}},
         {"0012345678", "0087654321"},
         {"7"}},
        {"a stray byte then a card over two reads",
         {{"7"}, {"0012"}, {"345678"}},
         {"0012345678"},
         {"7"}},
        {"a fragment never absorbs a whole card",
         {{"0012"},
          {"\x02"
           "0087654321\x03"}},
         {"0087654321"},
         {"0012"}},
        {"a read that cannot continue what waits",
         {{"00123"}, {"456789", true}},
         {},
         {"00123", "456789"}},
        {"a terminated line too long for a frame",
         {{QByteArray(40, 'x') + "\r"}},
         {},
         {QByteArray(32, 'x')}},
    };
    for (const auto& c : cases) {
        // A fresh Frames per case keeps buffers and timers from carrying over between cases.
        Frames f;
        for (const Read& r : c.reads) {
            f.frames.Add(r.bytes);
            if (r.waitOut)
                f.waitOut();
        }
        EXPECT_EQ(f.cards, c.cards) << c.name;
        EXPECT_EQ(f.dropped, c.dropped) << c.name;
        // Every case must end with nothing waiting and no bytes pending once its waits are run
        // out.
        f.waitOut();
        EXPECT_FALSE(f.frames.Waiting()) << c.name;
        EXPECT_EQ(f.frames.PendingBytes(), 0) << c.name;
    }
}

// A minute of noise at 9600 baud, read by read: what waits never grows past a card frame,
// the drops are said in two reports (at once, and the rest before the card that ends
// them), and the card after it is raised as soon as its read comes.
TEST(SerialCardFrames, NoiseIsDroppedInBoundedMemoryAndSaidInTwoReports) {
    Frames f;
    // A 60 s run gap keeps time from ending the noise run during the test, so only the card closes
    // it.
    f.frames.RunGapMs = 60000;
    // 9600 baud at 10 bits per byte is 960 bytes a second, and 60 s of that is 57600 bytes, built
    // from an 11-character cycle.
    QByteArray noise;
    for (int i = 0; noise.size() < 57600; ++i)
        noise.append("ab3cd7ef1gh"[i % 11]);
    qsizetype most = 0;
    // The noise arrives in 2048-byte reads, like the port's read buffer: 28 full reads and one of
    // 256 bytes.
    for (qsizetype at = 0; at < noise.size(); at += 2048) {
        f.frames.Add(noise.mid(at, 2048));
        most = qMax(most, f.frames.PendingBytes());
    }
    EXPECT_LE(most, 18);
    // Only the first read is reported so far, with its first 32 bytes as the prefix.
    ASSERT_EQ(f.dropped.size(), 1);
    EXPECT_EQ(f.dropped[0], noise.left(32));
    f.frames.Add("0012345678\r\n");
    EXPECT_EQ(f.cards, QStringList({"0012345678"}));
    // The remaining 57600 - 2048 = 55552 bytes are reported in a single drop, raised before the
    // card that ends the run.
    ASSERT_EQ(f.droppedBytes.size(), 2);
    EXPECT_EQ(f.droppedBytes[0] + f.droppedBytes[1], noise.size());
    EXPECT_EQ(f.dropped[1].size(), 32);
    EXPECT_EQ(f.said, QStringList({"dropped 2048", "dropped 55552", "card 0012345678"}));

    // Small noise bytes apart never hold more than a card frame either.
    for (int i = 0; i < 1000; ++i) {
        f.frames.Add("x");
        most = qMax(most, f.frames.PendingBytes());
    }
    EXPECT_LE(most, 18);
}

// A handler that raises keeps no card of the read from the others; the error passes on.
TEST(SerialCardFrames, ACardWhoseHandlerRaisesLeavesTheOthersOfTheRead) {
    Frames f;
    // This handler is connected after the one in Frames, so 1111 is recorded before the throw. The
    // test expects 2222 to be raised as well before the exception leaves Add.
    QObject::connect(&f.frames, &platform::TSerialCardFrames::Card, [](const QString& n) {
        if (n == QStringLiteral("1111"))
            throw platform::Exception(QStringLiteral("failed"));
    });
    EXPECT_THROW(f.frames.Add("1111\r2222\r"), platform::Exception);
    EXPECT_EQ(f.cards, QStringList({"1111", "2222"}));
}

// A port on one end of a socat pty pair, reads collected as they arrive.
class SerialPort : public testing::Test {
protected:
    // The previous settings are saved before COM7 is mapped to the pty. Because comm is declared
    // after pty, it is destroyed first, so the port closes before the pty goes away.
    SerialPort() : previous_(platform::GetSerialSettings()) {
        SerialSettings s;
        s.devices.insert(QStringLiteral("COM7"), pty.Device());
        platform::SetSerialSettings(s);
        comm.CommName = QStringLiteral("COM7");
        QObject::connect(&comm, &platform::TComm::ReceiveData, [this](const QByteArray& b) {
            reads.append(b);
            // Stays true only if every ReceiveData arrives on the application's thread.
            onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
        });
    }
    ~SerialPort() override { platform::SetSerialSettings(previous_); }

    // Waits, with the event loop running, until the reads add up to bytes (or 5 s pass);
    // then a while longer, so that a read that should not come would show.
    void collect(qsizetype bytes) {
        auto total = [this] {
            qsizetype n = 0;
            for (const QByteArray& r : reads)
                n += r.size();
            return n;
        };
        // Up to 500 waits of 10 ms, about 5 s.
        for (int i = 0; i < 500 && total() < bytes; ++i)
            QTest::qWait(10);
        // The extra 250 ms, longer than the 100 ms read interval, lets a late extra read show up
        // in reads.
        QTest::qWait(250);
    }

    testsupport::SocatPty pty;
    SerialSettings previous_;
    platform::TComm comm;
    QList<QByteArray> reads;
    bool onMainThread = true;
};

TEST_F(SerialPort, OpensTheConfiguredDeviceWithTheReadersSettings) {
    // These are the defaults before opening, which the later timing tests rely on: a 100 ms
    // interval ends a read and a read holds at most 2048 bytes.
    EXPECT_EQ(comm.BaudRate, 9600);
    EXPECT_EQ(comm.ByteSize, 8);
    EXPECT_EQ(comm.Parity, platform::TParity::None);
    EXPECT_EQ(comm.StopBits, platform::TStopBits::One);
    EXPECT_TRUE(comm.DtrOn && comm.RtsOn && comm.XonXoffFlow);
    EXPECT_EQ(comm.ReadIntervalTimeout, 100);
    EXPECT_EQ(comm.ReadBufferSize, 2048);

    // StartComm on an open port and StopComm on a closed one must both be harmless, and the port
    // must reopen after a stop.
    comm.StartComm();
    EXPECT_TRUE(comm.Active());
    EXPECT_EQ(comm.DevicePath(), pty.Device());
    comm.StartComm(); // already open: nothing happens
    EXPECT_TRUE(comm.Active());
    comm.StopComm();
    EXPECT_FALSE(comm.Active());
    comm.StopComm();
    comm.StartComm(); // and open again
    EXPECT_TRUE(comm.Active());
}

TEST_F(SerialPort, BurstsApartAreTwoReadsAndAreNeverJoined) {
    comm.StartComm();
    pty.Send("\x02"
             "0012");
    // The 300 ms pause exceeds the 100 ms read interval, so the second burst starts a new read.
    QTest::qWait(300);
    pty.Send("345678\x03\r\n");
    collect(14);
    ASSERT_EQ(reads.size(), 2);
    EXPECT_EQ(reads[0], QByteArray("\x02"
                                   "0012"));
    EXPECT_EQ(reads[1], QByteArray("345678\x03\r\n"));
    EXPECT_TRUE(onMainThread);
}

TEST_F(SerialPort, BytesWithShortGapsAreOneRead) {
    comm.StartComm();
    pty.Send("12");
    // Gaps of 20 ms stay under the 100 ms interval, so all six bytes form one read.
    QTest::qWait(20);
    pty.Send("34");
    QTest::qWait(20);
    pty.Send("56");
    collect(6);
    ASSERT_EQ(reads.size(), 1);
    EXPECT_EQ(reads[0], QByteArray("123456"));
}

TEST_F(SerialPort, AReadEndsAt2048Bytes) {
    comm.StartComm();
    QByteArray digits;
    for (int i = 0; i < 5000; ++i)
        digits.append(static_cast<char>('0' + i % 10));
    pty.Send(digits);
    collect(digits.size());
    // 5000 bytes split as 2048 + 2048 + 904, in order and with nothing lost.
    ASSERT_EQ(reads.size(), 3);
    EXPECT_EQ(reads[0].size(), 2048);
    EXPECT_EQ(reads[1].size(), 2048);
    EXPECT_EQ(reads[2].size(), 904);
    EXPECT_EQ(reads[0] + reads[1] + reads[2], digits);
}

TEST_F(SerialPort, FlowControlSwallowsXonAndXoff) {
    comm.StartComm();
    // 0x11 and 0x13 are XON and XOFF, which software flow control consumes rather than delivers.
    pty.Send("1\x11"
             "2\x13"
             "3");
    collect(3);
    ASSERT_EQ(reads.size(), 1);
    EXPECT_EQ(reads[0], QByteArray("123"));
}

TEST_F(SerialPort, ABusyMainThreadNeitherJoinsNorSplitsReads) {
    comm.StartComm();
    // Sends from another thread while the main thread sleeps 800 ms without handling events. The
    // two bursts must still come out as two reads, so the 300 ms gap has to be measured where
    // bytes arrive, not when events are handled.
    std::thread reader([this] {
        pty.Send("0012");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pty.Send("3456");
    });
    // The main thread handles no event meanwhile, as during a long database call.
    QThread::msleep(800);
    reader.join();
    collect(8);
    ASSERT_EQ(reads.size(), 2);
    EXPECT_EQ(reads[0], QByteArray("0012"));
    EXPECT_EQ(reads[1], QByteArray("3456"));
}

TEST_F(SerialPort, AReadNotYetCompleteIsDroppedWhenThePortCloses) {
    comm.StartComm();
    pty.Send("123");
    // Stopping before the 100 ms interval ends discards the pending bytes; the 300 ms wait shows
    // that no read arrives later.
    comm.StopComm();
    QTest::qWait(300);
    EXPECT_TRUE(reads.isEmpty());
}

TEST_F(SerialPort, AHangUpHandsOverWhatArrivedAndStopsReading) {
    int lost = 0;
    qsizetype readsWhenLost = -1;
    QObject::connect(&comm, &platform::TComm::Lost, [&] {
        ++lost;
        readsWhenLost = reads.size();
    });
    comm.StartComm();
    pty.Send("42");
    QTest::qWait(20);
    // Stopping the pty hangs up the port's far end.
    pty.Stop();
    collect(2);
    // Waits up to about 1 s for the port to close itself after the hang-up.
    for (int i = 0; i < 100 && comm.Active(); ++i)
        QTest::qWait(10);
    EXPECT_FALSE(comm.Active());
    ASSERT_EQ(reads.size(), 1);
    EXPECT_EQ(reads[0], QByteArray("42"));
    // Said once, after the last read.
    QTest::qWait(100);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(readsWhenLost, 1);
    comm.StopComm();
}

TEST(SerialPortErrors, OpeningFailuresRaise) {
    const SerialSettings previous = platform::GetSerialSettings();
    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    SerialSettings s;
    s.devices.insert(QStringLiteral("COM8"), dir.filePath(QStringLiteral("missing")));
    s.devices.insert(QStringLiteral("COM9"), plain.fileName());
    platform::SetSerialSettings(s);

    // Each name fails differently: COMCOM3 and COM are not port names, COM8 points at a missing
    // path, and COM9 points at a plain file. Every failure must leave the port inactive, and
    // StopComm afterwards must not raise.
    for (const char* name : {"COMCOM3", "COM8", "COM9", "COM"}) {
        platform::TComm comm;
        comm.CommName = QString::fromLatin1(name);
        EXPECT_THROW(comm.StartComm(), platform::ECommsError) << name;
        EXPECT_FALSE(comm.Active()) << name;
        comm.StopComm();
    }
    // The message names the port.
    platform::TComm comm;
    comm.CommName = QStringLiteral("COM8");
    try {
        comm.StartComm();
        // This line is reached only if StartComm did not raise.
        ADD_FAILURE();
    } catch (const platform::ECommsError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("COM8"))) << e.what();
    }
    platform::SetSerialSettings(previous);
}

} // namespace
