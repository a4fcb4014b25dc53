/*
 * Reads each built language file as an INI file and expects a non-empty text for every listed key
 * of every listed section, naming the language, section and key of each text that is missing.
 */
#include "platform/IniFile.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

// Every text of the administrator login, the new-domain dialog, the command state and the
// main chart is present in each of the three language files the build puts together.
TEST(AdminTexts, EveryLanguageCarriesEveryText)
{
    // With ZARVI_BUILD_DIR unset the path becomes "/Data/Lang/", so the file checks below fail.
    const QString dir = qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/Data/Lang/");
    const std::pair<const char *, std::vector<const char *>> sections[] = {
        {"TZARVI_MAIN",
         {"TreeAddDomen", "TreeAddDevice", "TreeDelDomen", "TreeDelDevice", "TreeRequestOn", "TreeRequestOff",
          "ChartEditorTitle", "ChartEditorLegend", "MsgPreview", "MsgReallyDelete", "MsgAllDataLost", "MsgDomainError",
          "MsgDeviceError", "MsgNet", "MsgReservationFailed", "MsgLostValues"}},
        {"TFormPwdAdmin",
         {"MsgWindowFormPwdAdmin", "MsgWrongPassword", "Label_PwdAdmin1.Caption", "Label_PwdAdmin2.Caption",
          "RzBitBtn_Ok.Caption", "RzBitBtn_Cancel.Caption"}},
        {"TNewDomainForm",
         {"NewDomainForm.Caption", "LabelDomainName.Caption", "LabelDomainDscr.Caption", "RzBitBtnOK.Caption",
          "RzBitBtnCancel.Caption", "MsgEnterNameSubnet"}},
    };
    for (const char *language : {"English", "Русский", "Український"}) {
        const QString path = dir + QString::fromUtf8(language) + QStringLiteral(".lng");
        // ASSERT ends the whole test at the first missing file, leaving later languages unchecked.
        ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
        IniFile ini(path);
        // The default passed to ReadString is empty, so an absent key and an empty value fail
        // alike.
        for (const auto &[section, keys] : sections)
            for (const char *key : keys)
                EXPECT_FALSE(ini.ReadString(section, key, QString()).isEmpty()) << language << " " << section << " " << key;
    }
}
