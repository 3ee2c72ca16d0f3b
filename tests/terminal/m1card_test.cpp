/*
 * Checks the terminal's M1 card functions against fake reader libraries: opening a reader per
 * model, closing it, reading a card number, the clock-in beep, and library errors reaching the
 * caller. The fixture owns a FakeM1Readers whose symif and mwrf32 fakes record each call as text
 * like open_reader(2,57600), so the tests compare call lists. Models 0 and 2 go through symif,
 * model 1 through mwrf32, and any other model touches neither. The last test uses no fake and
 * points the library settings at an empty folder.
 */
#include "terminal/m1card.h"

#include "platform/m1reader/library.h"
#include "support/fake_m1reader.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using terminal::CloseReader;
using terminal::OpenReader;
using terminal::ReadCardNo;

class M1Card : public testing::Test {
protected:
    testsupport::FakeM1Readers fake;
};

// A card number is the serial written as an unsigned decimal padded to ten digits. Values past
// 2147483647 stay positive, and 1234567 becomes 0001234567.
TEST(M1CardNumber, TenUnsignedDecimalDigits) {
    const struct {
        uint32_t serial;
        const char* number;
    } cases[] = {
        {0u, "0000000000"},          {1234567u, "0001234567"},    {2147483647u, "2147483647"},
        {2147483648u, "2147483648"}, {4294967295u, "4294967295"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(terminal::CardNoOfSerial(c.serial), QString::fromLatin1(c.number)) << c.serial;
}

// Model 0 opens at 57600, model 1 initialises at 115200, and model 2 opens at 19200 and then beeps
// to check the reader. The fake hands out handle 7.
TEST_F(M1Card, OpenReaderPerModel) {
    const struct {
        int16_t model;
        int32_t port;
        const char* symifCalls;
        const char* mwrfCalls;
    } cases[] = {
        {0, 2, "open_reader(2,57600)", ""},
        {1, 0, "", "rf_init(0,115200)"},
        {2, 1, "open_reader(1,19200)|cmd_beep(7,10,1)", ""},
    };
    for (const auto& c : cases) {
        fake.symif.clearCalls();
        fake.mwrf32.clearCalls();
        int32_t handle = 0;
        EXPECT_TRUE(OpenReader(c.model, c.port, handle)) << c.model;
        EXPECT_EQ(handle, 7);
        EXPECT_EQ(fake.symif.calls().join('|'), QString::fromLatin1(c.symifCalls)) << c.model;
        EXPECT_EQ(fake.mwrf32.calls().join('|'), QString::fromLatin1(c.mwrfCalls)) << c.model;
    }
}

// A handle of 0 or -1 from the library means failure, yet it is still written out: the 5 is
// overwritten.
TEST_F(M1Card, OpenReaderFailsWhenTheLibraryGivesNoHandle) {
    for (const int32_t given : {0, -1}) {
        fake.symif.setHandle(0, given);
        fake.mwrf32.setHandle(0, given);
        for (const int16_t model : {0, 1, 2}) {
            int32_t handle = 5;
            EXPECT_FALSE(OpenReader(model, 0, handle)) << model;
            EXPECT_EQ(handle, given);
        }
    }
}

// A nonzero beep status counts as a silent reader, so model 2 opens again at 57600. Handle 3 is
// not closed.
TEST_F(M1Card, Model2TriesAgainAt57600WhenTheReaderIsSilentAt19200) {
    fake.symif.setHandle(19200, 3);
    fake.symif.setHandle(57600, 4);
    fake.symif.setBeepStatus(1);
    int32_t handle = 0;
    EXPECT_TRUE(OpenReader(2, 5, handle));
    EXPECT_EQ(handle, 4);
    // The first handle is left open.
    EXPECT_EQ(fake.symif.calls(),
              QStringList({"open_reader(5,19200)", "cmd_beep(3,10,1)", "open_reader(5,57600)"}));

    // Only the second handle counts.
    fake.symif.setHandle(57600, 0);
    // A failed second open fails the call, whatever the first gave.
    handle = 0;
    EXPECT_FALSE(OpenReader(2, 5, handle));
    EXPECT_EQ(handle, 0);
}

// For unknown models the result follows the incoming handle: false for 0, true for 6. ReadCardNo
// still clears the stale number, and no library is called.
TEST_F(M1Card, AnUnknownModelTouchesNothing) {
    for (const int16_t model : {3, -1, 100}) {
        int32_t handle = 0;
        EXPECT_FALSE(OpenReader(model, 0, handle));
        handle = 6;
        EXPECT_TRUE(OpenReader(model, 0, handle));
        EXPECT_EQ(handle, 6);
        CloseReader(model, 6);
        fake.symif.pushCard(1);
        fake.mwrf32.pushCard(1);
        QString cardNo = QStringLiteral("stale");
        ReadCardNo(model, 6, cardNo);
        EXPECT_TRUE(cardNo.isEmpty());
        terminal::BeepAfterClockIn(model, 6);
    }
    EXPECT_TRUE(fake.symif.calls().isEmpty());
    EXPECT_TRUE(fake.mwrf32.calls().isEmpty());
}

// Handles of 0 or below are not closed. Models 0 and 2 call close_reader, model 1 calls rf_exit.
TEST_F(M1Card, CloseReaderPerModel) {
    CloseReader(0, 0);
    CloseReader(1, -3);
    CloseReader(2, 0);
    EXPECT_TRUE(fake.symif.calls().isEmpty());
    EXPECT_TRUE(fake.mwrf32.calls().isEmpty());

    CloseReader(0, 7);
    CloseReader(2, 8);
    CloseReader(1, 9);
    EXPECT_EQ(fake.symif.calls(), QStringList({"close_reader(7)", "close_reader(8)"}));
    EXPECT_EQ(fake.mwrf32.calls(), QStringList({"rf_exit(9)"}));
}

// The three-call round runs on every read, whether a card was read, the reader reported status 2,
// or no card was queued; only the first read gives a number.
TEST_F(M1Card, ReadCardNoResetsTheReaderAfterEveryRequest) {
    // Models 0 and 2.
    for (const int16_t model : {0, 2}) {
        fake.symif.clearCalls();
        fake.symif.pushCard(4294967295u);
        fake.symif.pushCard(0, 2); // the reader reports an error
        QString cardNo;
        ReadCardNo(model, 7, cardNo);
        EXPECT_EQ(cardNo, QStringLiteral("4294967295"));
        ReadCardNo(model, 7, cardNo);
        EXPECT_TRUE(cardNo.isEmpty());
        ReadCardNo(model, 7, cardNo); // no card on the reader
        EXPECT_TRUE(cardNo.isEmpty());
        const QStringList round = {"check_card(7,0)", "sleep_card(7)", "mif_reset(7,10)"};
        EXPECT_EQ(fake.symif.calls(), round + round + round) << model;
    }
    EXPECT_TRUE(fake.mwrf32.calls().isEmpty());

    // Model 1.
    fake.mwrf32.pushCard(2147483648u);
    QString cardNo;
    ReadCardNo(1, 9, cardNo);
    EXPECT_EQ(cardNo, QStringLiteral("2147483648"));
    ReadCardNo(1, 9, cardNo);
    EXPECT_TRUE(cardNo.isEmpty());
    EXPECT_EQ(fake.mwrf32.calls(),
              QStringList({"rf_card(9,0)", "rf_reset(9,10)", "rf_card(9,0)", "rf_reset(9,10)"}));
}

// The clock-in beep lasts 30, against the 10 of model 2's check at open.
TEST_F(M1Card, TheBeepAfterAClockIn) {
    terminal::BeepAfterClockIn(0, 7);
    terminal::BeepAfterClockIn(2, 8);
    terminal::BeepAfterClockIn(1, 9);
    EXPECT_EQ(fake.symif.calls(), QStringList({"cmd_beep(7,30,1)", "cmd_beep(8,30,1)"}));
    EXPECT_EQ(fake.mwrf32.calls(), QStringList({"rf_beep(9,30)"}));
}

// The libraries are unloaded so the next load searches the empty folder and throws EM1ReaderError.
// The handle is left as it was, and the previous settings are restored afterwards.
TEST(M1CardErrors, LibraryErrorsReachTheCaller) {
    const platform::M1ReaderSettings previous = platform::GetM1ReaderSettings();
    QTemporaryDir empty;
    platform::UnloadM1ReaderLibraries();
    platform::SetM1ReaderSettings({empty.path()});
    int32_t handle = 0;
    EXPECT_THROW(OpenReader(0, 0, handle), platform::EM1ReaderError);
    EXPECT_THROW(OpenReader(1, 0, handle), platform::EM1ReaderError);
    QString cardNo;
    EXPECT_THROW(ReadCardNo(0, 7, cardNo), platform::EM1ReaderError);
    EXPECT_EQ(handle, 0);
    platform::SetM1ReaderSettings(previous);
}

} // namespace
