#pragma once

// Texts of the options window: its own section "TAppOptions" and the shared "Common".

#include "core/Reservation.h"
#include "core/SysVars.h"

#include <QString>

inline const QString kOptionsSection = QStringLiteral("TAppOptions");

inline QString OptText(const char *key, const char *def)
{
    return LangText(kOptionsSection, QString::fromLatin1(key), QString::fromUtf8(def));
}

inline QString CommonText(const char *key, const char *def)
{
    return LangText(QStringLiteral("Common"), QString::fromLatin1(key), QString::fromUtf8(def));
}

// A text of the window followed by what it is about (a reason, a path) on a line of its
// own: the language file's texts lose their edge blanks.
inline QString OptDetail(const char *key, const char *def, const QString &detail)
{
    return OptText(key, def).trimmed() + QLatin1Char('\n') + detail;
}

// What went wrong with a file in maintenance, naming the file the person chose.
inline QString FaultLine(const MaintenanceFault &f)
{
    using K = MaintenanceFault::Kind;
    const char *key = "";
    const char *def = "";
    switch (f.What) {
    case K::None: return QString();
    case K::ServerDatabase: key = "MsgFaultServer"; def = "БД «%1» находится на сервере Firebird, её обслуживают на сервере"; break;
    case K::SafeMode: key = "MsgFaultSafeMode"; def = "программа работает в безопасном режиме: «%1» не её БД"; break;
    case K::NoFile: key = "MsgFaultNoFile"; def = "файла «%1» нет"; break;
    case K::NotOpened: key = "MsgFaultNotOpened"; def = "файл «%1» не открывается"; break;
    case K::NotMeasurementDb: key = "MsgFaultNotMeasurement"; def = "файл «%1» не является базой данных измерений этой программы"; break;
    case K::Damaged: key = "MsgFaultDamaged"; def = "файл «%1» повреждён"; break;
    case K::InUse: key = "MsgFaultInUse"; def = "БД «%1» занята другой программой"; break;
    case K::FolderNotWritable: key = "MsgFaultFolder"; def = "в папку «%1» нельзя записать"; break;
    case K::CopyFailed: key = "MsgFaultCopy"; def = "копирование «%1» не удалось"; break;
    case K::FileNotMoved: key = "MsgFaultMove"; def = "файл «%1» не перемещён"; break;
    case K::Cancelled: key = "MsgFaultCancelled"; def = "работа прервана"; break;
    }
    return OptText(key, def).arg(f.File);
}

// A failure of the options window's work: its sentence, what went wrong with which file,
// and the engine's or the system's own words on a line of their own.
inline QString FaultMessage(const char *key, const char *def, const MaintenanceFault &f)
{
    QString text = OptText(key, def).trimmed();
    if (text.endsWith(QLatin1Char(':')))
        text.chop(1);
    text += QStringLiteral(": ") + FaultLine(f);
    if (!f.Detail.isEmpty())
        text += QLatin1Char('\n') + f.Detail;
    return text;
}
