/*
 * Tests of the Modbus CRC-16 helpers, of blank stripping in address texts, and of ShowLangMessage,
 * which shows a language-file text in a message box picked by a type number. FakeMessageBoxes
 * records each box instead of showing it and answers with the button given to its constructor. The
 * fixture writes an English.lng and opens it before each test, so captions and texts come from
 * that file unless a key or the file is missing.
 */
#include "core/Modbus.h"
#include "core/SysVars.h"
#include "core/Tools.h"
#include "platform/IniFile.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

TEST(Crc16Modbus, CatalogueValues)
{
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // "123456789" gives the catalogue check value 0x4B37.
    EXPECT_EQ(Crc16Modbus(check, 9), 0x4B37);
    const uint8_t request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(Crc16Modbus(request, 6), 0x0A84);  // sent as 84 0A
    // A zero length or a null pointer gives the initial value 0xFFFF, so no byte is read.
    EXPECT_EQ(Crc16Modbus(request, 0), 0xFFFF);
    EXPECT_EQ(Crc16Modbus(nullptr, 5), 0xFFFF);
    // A whole frame: the CRC follows low byte first.
    const uint8_t frame[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    // The expected value is given as a number: bytes 0x84 then 0x0A taken low byte first make
    // 0x0A84, which matches, while the swapped 0x840A does not.
    EXPECT_TRUE(CheckCrc16(frame, 6, uint16_t(frame[6] | frame[7] << 8)));
    EXPECT_FALSE(CheckCrc16(frame, 6, 0x840A));
}

TEST(StripBlanks, RemovesOnlyBlanks)
{
    EXPECT_EQ(StripBlanks(QByteArray("192.168.  1. 10")), QByteArray("192.168.1.10"));
    EXPECT_EQ(StripBlanks(QByteArray("")), QByteArray(""));
    EXPECT_EQ(StripBlanks(QByteArray("    ")), QByteArray(""));
    // Only spaces are removed; the tab stays.
    EXPECT_EQ(StripBlanks(QByteArray("a\tb c")), QByteArray("a\tbc"));
    EXPECT_EQ(StripBlanks(QStringLiteral(" 10 . 0 .0.1 ")), QStringLiteral("10.0.0.1"));
}

struct LangMessage : ::testing::Test {
    TestHome home;
    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        home.WriteFile(LangDir + "English.lng",
                       "[Common]\nMsgError=Error\nMsgWarning=Warning\nMsgInformation=Information\n"
                       "MsgConfirmation=Confirmation\n[TZARVI_MAIN]\nMsgQuitProgram=Quit?\n");
        OpenLanguageFile();
    }
};

TEST_F(LangMessage, TypesChooseIconButtonsAndCaption)
{
    struct Case { int type; MsgBox::Icon icon; MsgBox::Buttons buttons; const char *caption; };
    const Case cases[] = {
        {1, MsgBox::Error, MsgBox::Ok, "Error"},
        {2, MsgBox::Warning, MsgBox::Ok, "Warning"},
        {3, MsgBox::Information, MsgBox::Ok, "Information"},
        {4, MsgBox::Question, MsgBox::OkCancel, "Confirmation"},
        {9, MsgBox::NoIcon, MsgBox::Ok, "Помилка"},
    };
    for (const Case &c : cases) {
        FakeMessageBoxes boxes(MsgBox::IdOk);
        // With Ok answered ShowLangMessage returns 1; the next test shows Cancel giving 2.
        EXPECT_EQ(ShowLangMessage("TZARVI_MAIN", "MsgQuitProgram", c.type), 1);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].icon, c.icon) << c.type;
        EXPECT_EQ(boxes.boxes[0].buttons, c.buttons) << c.type;
        EXPECT_EQ(boxes.boxes[0].caption, QString::fromUtf8(c.caption)) << c.type;
        EXPECT_EQ(boxes.boxes[0].text, "Quit?");
    }
}

TEST_F(LangMessage, MissingKeyOrFileShowsTheFixedDefaults)
{
    FakeMessageBoxes boxes(MsgBox::IdCancel);
    EXPECT_EQ(ShowLangMessage("TZARVI_MAIN", "MsgNoSuchKey", 4), 2);
    // A missing key shows a built-in text, while the caption for type 4 still comes from the file.
    EXPECT_EQ(boxes.boxes.back().text, QStringLiteral("Мовний файл не знайдено"));
    EXPECT_EQ(boxes.boxes.back().caption, "Confirmation");
    // With no file open, both the text and the caption for type 1 fall back to built-in texts.
    LanguageFile.reset();
    ShowLangMessage("TZARVI_MAIN", "MsgQuitProgram", 1);
    EXPECT_EQ(boxes.boxes.back().text, QStringLiteral("Мовний файл не знайдено"));
    EXPECT_EQ(boxes.boxes.back().caption, QStringLiteral("Помилка"));
}
