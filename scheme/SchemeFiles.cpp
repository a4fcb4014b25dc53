// Scheme files: an ini file that lists the pages and a folder beside it with one page
// file of element records per page.
#include "core/SysVars.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "scheme/PageRecords.h"
#include "scheme/SchemeFrame.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTabWidget>
#include <map>

namespace {

// Section under which the file messages are looked up.
const QString kFilesSection = QStringLiteral("TSchemeFrame");
const QString kFilter = QStringLiteral("Ini File (*.ini);;Any file (*)");
// At most this many lines of what a load skipped go into its message; all go to the log.
constexpr int kMaxSkippedShown = 20;

// Page numbers start at 0: page 0 is "Page0.sch".
QString pageFileName(int i) { return QStringLiteral("Page%1.sch").arg(i); }

// The page numbers below count whose files exist, in order. The folder is listed once, so
// an ini that claims thousands of pages costs no more than the files that are there.
std::vector<int> existingPages(const QString &folder, int count)
{
    // std::map keeps the numbers sorted and merged, so the result is ascending without repeats.
    std::map<int, bool> found;
    const QStringList names = QDir(folder).entryList({QStringLiteral("Page*.sch")}, QDir::Files);
    for (const QString &name : names) {
        // The four characters of "Page" and the four of ".sch" are cut off. For example,
        // "Page12.sch" (length 10) gives mid(4, 2) = "12", and "Page.sch" gives an empty string
        // that fails toInt.
        const QString digits = name.mid(4, name.size() - 8);
        bool ok = false;
        const int n = digits.toInt(&ok);
        // Exactly as the save writes them: decimal, no sign, no leading zeros.
        if (ok && n >= 0 && n < count && digits == QString::number(n))
            found[n] = true;
    }
    std::vector<int> out;
    for (const auto &[n, _] : found)
        out.push_back(n);
    return out;
}

}  // namespace

QString TSchemeFrame::SchemePageFolder(const QString &iniPath)
{
    QString folder = iniPath;
    // Example: "C:/s/plant.ini" becomes the folder "C:/s/plant/".
    folder.remove(QStringLiteral(".ini"), Qt::CaseSensitive);
    // A scheme file whose path holds no ".ini" would share its name with its page folder,
    // which no file system allows: its pages go to a folder named after it plus ".pages".
    if (folder == iniPath)
        folder += QStringLiteral(".pages");
    return folder + QLatin1Char('/');
}

QString TSchemeFrame::askSavePath()
{
    // An installed AskSavePath callback replaces the dialog.
    if (AskSavePath)
        return AskSavePath();
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(kFilter);
    dialog.setDefaultSuffix(QStringLiteral("ini"));
    dialog.setDirectory(SchemeDir);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        return dialog.selectedFiles().front();
    // Cancelling the dialog gives an empty path, which every caller treats as no save.
    return QString();
}

void TSchemeFrame::Button_SchemeSaveClick()
{
    clearSelection();
    const QString path = askSavePath();
    if (path.isEmpty())
        return;
    SaveSchemeFile(path);
}

bool TSchemeFrame::AskSaveChanges()
{
    // Returns true when the caller may go on, and false when it must stop.
    if (!modified_)
        return true;
    const int answer = MsgBox::Show(
        MsgBox::Warning, MsgBox::SaveDiscardCancel,
        LangText(QStringLiteral("Common"), QStringLiteral("MsgWarning"), QStringLiteral("Внимание")),
        LangText(kFilesSection, QStringLiteral("MsgSchemeChanged"), QStringLiteral("Схема изменена. Сохранить изменения?")));
    // Choosing not to save discards the changes and lets the caller go on.
    if (answer == MsgBox::IdNo)
        return true;
    // Any answer other than No or Yes, such as Cancel, stops the caller.
    if (answer != MsgBox::IdYes)
        return false;
    const QString path = currentFile_.isEmpty() ? askSavePath() : currentFile_;
    // A cancelled path dialog or a failed save also stops the caller.
    return !path.isEmpty() && SaveSchemeFile(path);
}

bool TSchemeFrame::SaveSchemeFile(const QString &path)
{
    clearSelection();
    // The absolute path is the key into skippedFiles_ and currentFile_, so different spellings of
    // one file match.
    const QString canonical = QFileInfo(path).absoluteFilePath();
    if (skippedFiles_.contains(canonical)) {
        // Saving over it would drop what the load could not read.
        const int answer = MsgBox::Show(
            MsgBox::Warning, MsgBox::YesNo, LangText(QStringLiteral("Common"), QStringLiteral("MsgWarning"), QStringLiteral("Внимание")),
            LangText(kFilesSection, QStringLiteral("MsgSaveSkipped"),
                     QStringLiteral("При загрузке этой схемы часть элементов не удалось прочитать. "
                                    "Сохранение заменит их файлы. Сохранить?")));
        if (answer != MsgBox::IdYes)
            return false;
    }
    QString key, def, failed;
    if (!writeSchemeFiles(canonical, &key, &def, &failed)) {
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, QStringLiteral("Error"),
                     LangText(kFilesSection, key, def) + QLatin1Char(' ') + QDir::toNativeSeparators(failed));
        return false;
    }
    // The file is taken off the skipped list only after a save succeeds; a failed or refused save
    // keeps the warning.
    skippedFiles_.remove(canonical);
    modified_ = false;
    currentFile_ = canonical;
    // The scheme loaded at the next start: its plain name inside the scheme folder.
    IniFile settings(SettingsIniPath);
    // Only the name relative to the scheme folder is stored, through PlainFileName.
    settings.WriteString(QStringLiteral("Scheme"), QStringLiteral("File"), PlainFileName(canonical));
    settings.UpdateFile();
    return true;
}

bool TSchemeFrame::writeSchemeFiles(const QString &canonical, QString *failKey, QString *failDefault,
                                    QString *failedFile)
{
    // The lambda fills the three out-parameters and returns false.
    auto fail = [&](const char *key, const char *def, const QString &file) {
        *failKey = QLatin1String(key);
        *failDefault = QString::fromUtf8(def);
        *failedFile = file;
        return false;
    };
    const QString folder = SchemePageFolder(canonical);
    if (!QDir().mkpath(folder))
        return fail("MsgSchemeFolderFailed", "Не удалось создать папку схемы:", folder);
    // Pages are written first and the ini last. A failure stops at the first failing file, and any
    // pages already written stay replaced.
    for (int i = 0; i < PageCount(); ++i) {
        QByteArray data;
        for (const SchemeElement &e : Page(i)->Elements)
            if (e.Widget)
                data += WriteElementRecord(*e.Class, e.Widget);
        const QString file = folder + pageFileName(i);
        // Page files from an earlier save with more pages stay in the folder, but a load ignores
        // them because existingPages drops numbers at or above the ini's Count.
        if (!WriteFileAtomic(file, data, false))
            return fail("MsgSchemeSaveFailed", "Не удалось сохранить схему:", file);
    }
    IniFile ini(canonical);
    ini.WriteInteger(QStringLiteral("Pages"), QStringLiteral("Count"), PageCount());
    ini.WriteInteger(QStringLiteral("Pages"), QStringLiteral("Index"), RzPageControl_Scheme->currentIndex());
    for (int i = 0; i < PageCount(); ++i)
        ini.WriteString(QStringLiteral("Page%1").arg(i), QStringLiteral("Name"), RzPageControl_Scheme->tabText(i));
    if (!ini.UpdateFile())
        return fail("MsgSchemeSaveFailed", "Не удалось сохранить схему:", canonical);
    return true;
}

bool TSchemeFrame::SaveRecoveryCopy(QString *path, QString *error)
{
    clearSelection();
    // Without a current file, the copy is named after "Scheme" in SchemeDir.
    QString base = currentFile_.isEmpty() ? SchemeDir + QStringLiteral("Scheme") : currentFile_;
    if (base.endsWith(QLatin1String(".ini"), Qt::CaseInsensitive))
        base.chop(4);
    // Example: "plant.ini" becomes "plant (recovered <time>).ini", and then "plant (recovered
    // <time> 2).ini" if that name or its folder already exists.
    base += QStringLiteral(" (recovered ") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    // Neither the file nor its page folder may be there already.
    QString candidate = base + QStringLiteral(").ini");
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo::exists(SchemePageFolder(candidate)); ++n)
        candidate = base + QStringLiteral(" %1).ini").arg(n);
    const QString canonical = QFileInfo(candidate).absoluteFilePath();
    QString key, def, failed;
    if (!writeSchemeFiles(canonical, &key, &def, &failed)) {
        *error = (key == QLatin1String("MsgSchemeFolderFailed") ? QStringLiteral("cannot create the folder ")
                                                               : QStringLiteral("cannot write "))
                 + failed;
        return false;
    }
    *path = canonical;
    return true;
}

void TSchemeFrame::Button_SchemeLoadClick()
{
    // Unsaved changes first: saved, dropped, or the load does not happen.
    QString path;
    if (!AskSaveChanges())
        return;
    if (AskLoadPath)
        path = AskLoadPath();
    else
        path = QFileDialog::getOpenFileName(this, QString(), QString(), kFilter);
    if (path.isEmpty())
        return;
    // The journal and pages are cleared only once a path is chosen. Binding runs after the load,
    // so loaded elements link to the current model.
    ResetJournal();
    ClearSchemePages();
    LoadSchemeFile(path);
    BindSchemePages();
}

bool TSchemeFrame::LoadSchemeFile(const QString &path)
{
    // The old state is reset even when the path turns out not to be a file. False is returned only
    // in that case; skipped parts still give true.
    ResetJournal();
    LoadSkipped.clear();
    registerLists_.Clear();
    modified_ = false;
    currentFile_.clear();
    const QString canonical = QFileInfo(path).absoluteFilePath();
    if (!QFileInfo(canonical).isFile())
        return false;
    currentFile_ = canonical;
    const QString folder = SchemePageFolder(canonical);
    int index = 0;
    {
        IniFile ini(canonical);
        const int count = ini.ReadInteger(QStringLiteral("Pages"), QStringLiteral("Count"), 0);
        index = ini.ReadInteger(QStringLiteral("Pages"), QStringLiteral("Index"), 0);
        // changingPage_ stays set while the tabs are added. It is cleared before the one explicit
        // page-change call below.
        changingPage_ = true;
        // One budget for the pictures of all pages: eight pages of one picture each take
        // the memory of one page of eight.
        PictureBudget budget;
        budget.Remaining = pictureBudget_;
        // Gaps are skipped. With Count=5 and only Page0.sch and Page2.sch present, two tabs are
        // made, named from the sections Page0 and Page2.
        for (const int i : existingPages(folder, count)) {
            TSchemePage *page =
                addPage(ini.ReadString(QStringLiteral("Page%1").arg(i), QStringLiteral("Name"), QStringLiteral("???")));
            loadPage(page, folder + pageFileName(i), budget);
        }
        changingPage_ = false;
    }
    if (PageCount() > 0) {
        // Index counts tabs actually loaded. A value outside them falls back to the first tab.
        RzPageControl_Scheme->setCurrentIndex(index >= 0 && index < PageCount() ? index : 0);
        RzPageControl_SchemePageChange();
    }
    if (!LoadSkipped.isEmpty()) {
        // Marking the file makes a later save over it ask first.
        skippedFiles_.insert(canonical);
        reportSkipped();
    } else {
        skippedFiles_.remove(canonical);
    }
    return true;
}

void TSchemeFrame::loadPage(TSchemePage *page, const QString &file, PictureBudget &budget)
{
    QFile f(file);
    // An unreadable page file adds one line, and its tab stays empty.
    if (!f.open(QIODevice::ReadOnly)) {
        LoadSkipped << LangText(kFilesSection, QStringLiteral("MsgPageReadFailed"), QStringLiteral("Не удалось прочитать файл страницы:")) +
                           QLatin1Char(' ') + QDir::toNativeSeparators(file);
        return;
    }
    RecordReader reader(&f);
    RecordText record;
    while (reader.Next(record)) {
        // Only pictures left out while reading this record are reported, because the list length
        // is noted before the read.
        const size_t leftOut = budget.LeftOut.size();
        QWidget *w = readElement(page, record, nextId_++, nullptr, &budget);
        if (!w) {
            // A failed record is reported and skipped, and reading continues with the next record.
            LoadSkipped << QStringLiteral("Component download failed - ") + record.ClassName;
            continue;
        }
        for (size_t i = leftOut; i < budget.LeftOut.size(); ++i) {
            const QSize s = budget.LeftOut[i];
            LoadSkipped << LangText(kFilesSection, QStringLiteral("MsgSchemePictureLeftOut"),
                                    QStringLiteral("Рисунок %1x%2 на странице «%3» (%4, %5) не загружен: рисунки "
                                                   "схемы заняли бы больше %6 МБ памяти."))
                               .arg(s.width())
                               .arg(s.height())
                               .arg(RzPageControl_Scheme->tabText(RzPageControl_Scheme->indexOf(page)))
                               .arg(w->x())
                               .arg(w->y())
                               .arg(pictureBudget_ / (1024 * 1024));
        }
        w->show();
    }
    page->Box()->UpdateLayout();
}

void TSchemeFrame::reportSkipped()
{
    for (const QString &line : LoadSkipped)
        TheAppLog.WriteLog(line);
    // Example: with 25 lines, the first 20 are shown followed by "… (25)". All 25 go to the log.
    QStringList shown = LoadSkipped.mid(0, kMaxSkippedShown);
    if (LoadSkipped.size() > kMaxSkippedShown)
        shown << QStringLiteral("… (%1)").arg(LoadSkipped.size());
    MsgBox::Show(MsgBox::NoIcon, MsgBox::Ok, QStringLiteral("Error"), shown.join(QLatin1Char('\n')));
}
