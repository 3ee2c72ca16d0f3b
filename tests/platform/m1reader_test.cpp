/*
 * Checks that calls made through the platform wrappers reach the symif and mwrf32 reader
 * libraries, and how those libraries are found and loaded. A scripted readers object supplies the
 * handles, cards and statuses, and keeps each library's calls as text. The load tests point the
 * library folder setting at folders holding an unloadable file, a library without one function, or
 * working libraries. They call UnloadM1ReaderLibraries before each change so the next call loads
 * anew. The last test reads the folder setting from an ini section, relative to a program folder.
 */
#include "platform/ini/inifile.h"
#include "platform/m1reader/library.h"
#include "support/fake_m1reader.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using testsupport::FakeM1Readers;

TEST(M1ReaderLibraries, CallsReachTheLibraryOfTheirName) {
    FakeM1Readers fake;
    // Handles 12 and 5 are what the open calls below must return; every later call passes them
    // back, so the recorded call lists show the handles flowing through the wrappers.
    fake.symif.setHandle(57600, 12);
    // One queued card: the first check_card returns 0 and fills the serial cell, and the second
    // finds the queue empty and returns 1.
    fake.symif.pushCard(0xA1B2C3D4u);
    fake.mwrf32.setHandle(0, 5);
    // The 3 comes back as rf_card's status; since that status is nonzero the 99 never reaches the
    // caller's cell, as the check below shows.
    fake.mwrf32.pushCard(99, 3);

    EXPECT_EQ(platform::symif::open_reader(4, 57600), 12);
    uint32_t serial = 0;
    EXPECT_EQ(platform::symif::check_card(12, 0, &serial), 0);
    EXPECT_EQ(serial, 0xA1B2C3D4u);
    EXPECT_EQ(platform::symif::check_card(12, 0, &serial), 1); // nothing more scripted
    platform::symif::sleep_card(12);
    platform::symif::mif_reset(12, 10);
    EXPECT_EQ(platform::symif::cmd_beep(12, 30, 1), 0);
    // From here cmd_beep returns -2, so the wrapper must pass the library's status through
    // unchanged.
    fake.symif.setBeepStatus(-2);
    EXPECT_EQ(platform::symif::cmd_beep(12, 10, 1), -2);
    platform::symif::close_reader(12);

    EXPECT_EQ(platform::mwrf32::rf_init(0, 115200), 5);
    serial = 0;
    EXPECT_EQ(platform::mwrf32::rf_card(5, 0, &serial), 3);
    EXPECT_EQ(serial, 0u); // a failed request leaves the cell alone
    platform::mwrf32::rf_reset(5, 10);
    platform::mwrf32::rf_beep(5, 30);
    platform::mwrf32::rf_exit(5);

    // Each library records only its own calls, in order, without the serial out-parameter; a call
    // routed to the wrong library would show up in the other list.
    EXPECT_EQ(fake.symif.calls(),
              QStringList({"open_reader(4,57600)", "check_card(12,0)", "check_card(12,0)",
                           "sleep_card(12)", "mif_reset(12,10)", "cmd_beep(12,30,1)",
                           "cmd_beep(12,10,1)", "close_reader(12)"}));
    EXPECT_EQ(fake.mwrf32.calls(), QStringList({"rf_init(0,115200)", "rf_card(5,0)",
                                                "rf_reset(5,10)", "rf_beep(5,30)", "rf_exit(5)"}));
}

TEST(M1ReaderLibraries, ALibraryThatCannotBeLoadedRaisesWithTheReason) {
    // The settings are process-wide, so they are saved here and restored at the end for the tests
    // that follow.
    const platform::M1ReaderSettings previous = platform::GetM1ReaderSettings();
    QTemporaryDir dir;
    // A file with the library's name but no shared-object contents makes mwrf32 fail to load;
    // libsymif.so is simply absent from the folder.
    QFile notALibrary(dir.filePath(QStringLiteral("libmwrf32.so")));
    ASSERT_TRUE(notALibrary.open(QIODevice::WriteOnly));
    notALibrary.write("not a shared object");
    notALibrary.close();
    // Without unloading, libraries loaded by an earlier test would answer and no load from the new
    // folder would be attempted.
    platform::UnloadM1ReaderLibraries();
    platform::SetM1ReaderSettings({dir.path()});

    try {
        platform::symif::open_reader(0, 57600);
        ADD_FAILURE() << "a missing library loaded";
    } catch (const platform::EM1ReaderError& e) {
        // The message names the full path that was tried, which shows the configured folder was
        // the one searched.
        EXPECT_TRUE(e.message().contains(dir.filePath(QStringLiteral("libsymif.so")))) << e.what();
    }
    // The mwrf32 file is present but unloadable, which raises the same error type.
    EXPECT_THROW(platform::mwrf32::rf_init(0, 115200), platform::EM1ReaderError);

    // Once the folder holds them, the next call loads them.
    platform::SetM1ReaderSettings({QStringLiteral(FAKE_M1READER_DIR)});
    // A failed load is not remembered: the next call tries again in the new folder and gets the
    // handle from the library found there.
    EXPECT_EQ(platform::symif::open_reader(0, 57600), 7);
    // Unload so libraries from the test folder do not stay loaded for later tests.
    platform::UnloadM1ReaderLibraries();
    platform::SetM1ReaderSettings(previous);
}

// Every function is looked for when the library loads: a library without one of them
// is refused at its first call, whichever function that is, and never half used.
TEST(M1ReaderLibraries, ALibraryWithoutOneFunctionIsRefusedWhole) {
    const platform::M1ReaderSettings previous = platform::GetM1ReaderSettings();
    platform::UnloadM1ReaderLibraries();
    // The library in this folder lacks check_card.
    platform::SetM1ReaderSettings({QStringLiteral(FAKE_M1READER_PARTIAL_DIR)});
    // Run twice to show the refusal repeats, rather than a half-loaded library being used on the
    // second call.
    for (int i = 0; i < 2; ++i) {
        try {
            platform::symif::open_reader(0, 57600);
            ADD_FAILURE() << "a library without check_card opened a reader";
        } catch (const platform::EM1ReaderError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("check_card"))) << e.what();
        }
    }
    // A function the library does have is refused too, because the library as a whole was never
    // accepted.
    EXPECT_THROW(platform::symif::cmd_beep(7, 30, 1), platform::EM1ReaderError);
    platform::UnloadM1ReaderLibraries();
    platform::SetM1ReaderSettings(previous);
}

TEST(M1ReaderLibraries, TheFolderSettingIsTakenFromTheProgramFolder) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Sysconf.ini"));
    // Writes the given ini text over the same file each time, then reads the folder setting for
    // section Station, with the program folder ending in a slash.
    auto folderFor = [&](const QByteArray& ini) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(ini);
        f.close();
        return platform::ReadM1ReaderSettings(platform::TIniFile(path), "Station", "/opt/station/")
            .libraryFolder;
    };
    // A missing or empty key gives the program folder without its trailing slash, a relative value
    // is joined to it, and an absolute one is kept as it is.
    EXPECT_EQ(folderFor("[Station]\r\n"), QStringLiteral("/opt/station"));
    EXPECT_EQ(folderFor("[Station]\r\nM1ReaderLibFolder=\r\n"), QStringLiteral("/opt/station"));
    EXPECT_EQ(folderFor("[Station]\r\nM1ReaderLibFolder=readers\r\n"),
              QStringLiteral("/opt/station/readers"));
    EXPECT_EQ(folderFor("[Station]\r\nM1ReaderLibFolder=/usr/lib/m1\r\n"),
              QStringLiteral("/usr/lib/m1"));
}

} // namespace
