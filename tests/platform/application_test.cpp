// The runtime folder a station takes when the session gives it none.
#include "platform/application.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The variables the folder depends on, put back afterwards.
class RuntimeFolderTest : public testing::Test {
protected:
    RuntimeFolderTest()
        : hadRuntime_(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")),
          runtime_(qgetenv("XDG_RUNTIME_DIR")), hadTmp_(qEnvironmentVariableIsSet("TMPDIR")),
          tmp_(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        qunsetenv("XDG_RUNTIME_DIR");
    }
    ~RuntimeFolderTest() override {
        restore("XDG_RUNTIME_DIR", hadRuntime_, runtime_);
        restore("TMPDIR", hadTmp_, tmp_);
    }

    QString expected() const {
        return temp.path() + QStringLiteral("/station-runtime-") + QString::number(::getuid());
    }
    static int mode(const QString& path) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return -1;
        return static_cast<int>(st.st_mode & 0777);
    }

    QTemporaryDir temp;

private:
    static void restore(const char* name, bool had, const QByteArray& value) {
        if (had)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    bool hadRuntime_;
    QByteArray runtime_;
    bool hadTmp_;
    QByteArray tmp_;
};

} // namespace

TEST_F(RuntimeFolderTest, AFolderOfItsOwnWhenTheSessionHasNone) {
    EXPECT_EQ(platform::PrepareRuntimeFolder(), expected());
    EXPECT_EQ(qEnvironmentVariable("XDG_RUNTIME_DIR"), expected());
    EXPECT_TRUE(QFileInfo(expected()).isDir());
    EXPECT_EQ(mode(expected()), 0700);
    // A second start finds it and takes it again.
    EXPECT_EQ(platform::PrepareRuntimeFolder(), expected());
}

TEST_F(RuntimeFolderTest, AFolderOthersCouldReadIsClosedFirst) {
    ASSERT_EQ(::mkdir(QFile::encodeName(expected()).constData(), 0755), 0);
    ::chmod(QFile::encodeName(expected()).constData(), 0755);
    EXPECT_EQ(platform::PrepareRuntimeFolder(), expected());
    EXPECT_EQ(mode(expected()), 0700);
}

TEST_F(RuntimeFolderTest, ALinkInItsPlaceIsNotFollowed) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), expected()));
    EXPECT_EQ(platform::PrepareRuntimeFolder(), QString());
    EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"));
}

TEST_F(RuntimeFolderTest, TheSessionsFolderIsKept) {
    qputenv("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(platform::PrepareRuntimeFolder(), QStringLiteral("/run/user/4242"));
    EXPECT_FALSE(QFileInfo::exists(expected()));
}
