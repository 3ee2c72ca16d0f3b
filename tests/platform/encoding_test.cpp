#include "platform/text/encoding.h"

#include <gtest/gtest.h>

TEST(Gbk, RoundTripAndReplacement) {
    const QString text = QStringLiteral("系统提示 abc\r\n");
    const QByteArray gbk = platform::ToGbk(text);
    EXPECT_EQ(gbk.left(2), QByteArray("\xCF\xB5", 2)); // 系 in GBK
    EXPECT_EQ(gbk.size(), 4 * 2 + 6);
    EXPECT_EQ(platform::FromGbk(gbk), text);
    // An emoji has no GBK form; a lone lead byte has no character.
    EXPECT_EQ(platform::ToGbk(QStringLiteral("a😀b")), QByteArray("a?b"));
    EXPECT_EQ(platform::FromGbk(QByteArray("a\xCF", 2)), QStringLiteral("a\uFFFD"));
}
