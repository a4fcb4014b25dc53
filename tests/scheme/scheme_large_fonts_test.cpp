// The editor on a screen whose fonts come out larger than its pixels: fonts at 144 dots
// per inch without scaling (the environment of this test program, tests/scheme/CMakeLists.txt).
#include "scheme/DecorElements.h"
#include "scheme/SchemeFrame.h"
#include "tests/scheme/SchemeTestEnv.h"

#include <QFontMetrics>
#include <gtest/gtest.h>

TEST(LargeFonts, ALabelShowsItsCaptionWholeAsPlaced)
{
    SchemeTestHome t;
    t.frame->Button_SchemeTabAddClick();
    auto *label = qobject_cast<Decor::TRzLabel *>(t.Place(3, 10, 10));
    ASSERT_TRUE(label);
    ASSERT_GT(label->logicalDpiY(), 96) << "the environment gives larger fonts";
    EXPECT_EQ(label->Caption(), QStringLiteral("Label"));
    const QRect need = QFontMetrics(label->Font().ToFont(), label)
                           .boundingRect(label->rect(), Qt::AlignCenter | Qt::TextWordWrap, label->Caption());
    EXPECT_TRUE(label->rect().contains(need)) << need.width() << "x" << need.height() << " in " << label->width()
                                              << "x" << label->height();
    EXPECT_GE(label->width(), 100);
    EXPECT_GE(label->height(), 30);
}
