#include "support/sysset_fixture.h"

#include "platform/datetime.h"

#include <gtest/gtest.h>

using testsupport::SyssetFixture;

TEST(GetSysDate, BusinessDateFromParametersOrThePcDate) {
    SyssetFixture f;
    const QString today = platform::DateToStr(platform::Date());
    EXPECT_EQ(f.sysset->GetSysDate(), today); // no row

    f.db.insert(QStringLiteral("ZR_SYSPARA"),
                {{QStringLiteral("SP_Name"), QStringLiteral("系统日期")},
                 {QStringLiteral("SP_Value"), QString()}});
    EXPECT_EQ(f.sysset->GetSysDate(), QString()); // empty value stands as it is

    f.db.exec(
        QStringLiteral("Update ZR_SYSPARA Set SP_Value='2018-07-09 ' Where SP_Name='系统日期'"));
    EXPECT_EQ(f.sysset->GetSysDate(), QStringLiteral("2018-07-09 "));

    f.sysset->acDaZuz->SetConnected(false);
    EXPECT_EQ(f.sysset->GetSysDate(), today);
    EXPECT_FALSE(f.sysset->acDaZuz->Connected());
}

TEST(GetServerDateTime, ReadsTheServerClock) {
    SyssetFixture f;
    const platform::TDateTime before = platform::Now();
    const platform::TDateTime server = core::GetServerDateTime();
    EXPECT_NEAR(server, before, 5.0 / 86400.0);
}
