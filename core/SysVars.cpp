/*
 * Holds the program's shared globals (folder and file paths, database login, mode flags, status
 * words) and the application log. SetupFolders builds every path from the program folder and the
 * per-user data folder, creates the folders, reads the database settings and ends by opening the
 * language file. The log appends tab-separated entries (monotonic milliseconds, local time, text)
 * to Log.txt in DataDir under one mutex; WriteLog writes only while LogEvents is set, WriteLoss
 * always. LangText and OpenLanguageFile share a lock, so texts can be read on any thread while the
 * file is replaced.
 */
#include "core/SysVars.h"
#include "core/ShownTime.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

AppLog TheAppLog;

QString ProgramDir = QStringLiteral("./");
QString DataDir;
QString ProgramDataDir;
QString SettingsIniPath;
QString SetPosIniPath;
QString SetChartDir;
QString SchemeDir;
QString SetParamDir;
QString SoundsDir;
QString ExportDir;
QString ReportDir;
QString LangDir;
QString HelpDir;
QString ImportDir;
QString DescriptorsPath;
QString DatabasePath;
QString DatabaseUser;
QString DatabasePassword;
QString LanguageName;

std::unique_ptr<IniFile> LanguageFile;

std::atomic<bool> SafeMode{false};
std::atomic<bool> AdminMode{false};
std::atomic<bool> LogEvents{false};
std::atomic<int> CountColMonitor{0};

std::atomic<bool> MainWindowClosing{false};

QString PollText;
QString RePollText;
QString FromText;

namespace {

// Uses CLOCK_MONOTONIC so the first column of entries keeps rising even when the wall clock is set
// back; 12 s and 345 678 901 ns give 12345.
qint64 tickCount()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Loops until every byte is taken: a short write goes on from where it stopped, and an interrupted
// one (EINTR) is tried again. Any other error returns false, possibly after part of data was
// written.
bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

}  // namespace

QString DateTimeText(const QDateTime &t)
{
    return t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

AppLog::~AppLog()
{
    Close();
}

// A second call finds Handle at -1 and only clears the flags again.
void AppLog::Close()
{
    std::lock_guard<std::mutex> g(lock_);
    if (Handle >= 0)
        ::close(Handle);
    Handle = -1;
    IsOpen = false;
}

// Returns 1 only when this call opened the file. It returns 0 when the file was open already or
// the open failed; IsOpen then stays false and later entries are dropped. The path is taken from
// DataDir as it is at the call.
int AppLog::OpenLog()
{
    std::lock_guard<std::mutex> g(lock_);
    if (IsOpen)
        return 0;
    const QByteArray path = QFile::encodeName(DataDir + QStringLiteral("Log.txt"));
    // O_APPEND: every entry lands whole at the end, whoever else appends.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        IsOpen = false;
        return 0;
    }
    const QByteArray header = "\n\nTicks\tTime\tMessage\t Begin log from:"
                              + DateTimeText(QDateTime::currentDateTime()).toUtf8() + "\n\n";
    writeAll(fd, header);
    Handle = fd;
    IsOpen = true;
    return 1;
}

void AppLog::WriteLog(const QString &text)
{
    if (LogEvents.load())
        append(text);
}

void AppLog::WriteLoss(const QString &text) { append(text); }

// The lookbehind needs a character that is not a dot, a space or a slash, and the lookahead needs
// a space or the end. So "Cannot open file.. Retry" becomes "Cannot open file. Retry", while "..."
// and "dir/.." are left as they are.
QString LogSentence(const QString &text)
{
    // A text from outside (a server's or a library's message) that ends in a full stop,
    // set before the full stop of our sentence, would end it twice. An ellipsis and a
    // path's ".." stay.
    static const QRegularExpression doubled(QStringLiteral("(?<=[^.\\s/])\\.\\.(?=\\s|$)"));
    QString out = text;
    out.replace(doubled, QStringLiteral("."));
    return out;
}

namespace {
QByteArray logEntry(const QString &text)
{
    return QByteArray::number(tickCount()) + '\t' + DateTimeText(QDateTime::currentDateTime()).toUtf8() + '\t'
           + LogSentence(text).toUtf8() + '\n';
}
}  // namespace

// The entry is formatted before lock_ is taken, so formatting never holds up other writers. An
// entry for a closed log is dropped.
void AppLog::append(const QString &text)
{
    const QByteArray entry = logEntry(text);
    std::lock_guard<std::mutex> g(lock_);
    if (!IsOpen || Handle < 0)
        return;
    writeAll(Handle, entry);  // a failing write is ignored: the log never stops the program
}

// The last entry is written and the file closed under one lock, so no other entry can come between
// them. An empty last writes nothing.
void AppLog::CloseWithLast(const QString &last)
{
    const QByteArray entry = last.isEmpty() ? QByteArray() : logEntry(last);
    std::lock_guard<std::mutex> g(lock_);
    if (IsOpen && Handle >= 0 && !entry.isEmpty())
        writeAll(Handle, entry);
    if (Handle >= 0)
        ::close(Handle);
    Handle = -1;
    IsOpen = false;
}

namespace {
// Texts are read on any thread (a worker's log lines) while the window opens the file again.
std::mutex languageLock;
}  // namespace

// Returns def while no language file has been opened; otherwise it returns what the file's
// ReadString gives.
QString LangText(const QString &section, const QString &key, const QString &def)
{
    std::lock_guard<std::mutex> hold(languageLock);
    if (!LanguageFile)
        return def;
    return LanguageFile->ReadString(section, key, def);
}

// The new file is opened outside the lock, so readers wait only for the swap. The old file ends up
// in opened and is released when the function returns.
void OpenLanguageFile()
{
    auto opened = std::make_unique<IniFile>(LangDir + LanguageName + QStringLiteral(".lng"));
    {
        std::lock_guard<std::mutex> hold(languageLock);
        LanguageFile.swap(opened);
    }
    SetShownLanguage(LanguageName);
}

// The words are copied once; after a later OpenLanguageFile they keep the old language until this
// is called again.
void LoadStatusWords()
{
    PollText = LangText(QStringLiteral("ZarviKlac"), QStringLiteral("MsgPoll"), QStringLiteral("Опрос"));
    RePollText = LangText(QStringLiteral("ZarviKlac"), QStringLiteral("MsgRePoll"), QStringLiteral("Повторный опрос"));
    FromText = LangText(QStringLiteral("Common"), QStringLiteral("MsgFrom"), QStringLiteral("из"));
}

void SetupFolders(const QString &programDir)
{
    // A trailing slash is added so every path below can be joined by plain concatenation:
    // "/opt/app" becomes "/opt/app/".
    ProgramDir = programDir.endsWith(QLatin1Char('/')) ? programDir : programDir + QLatin1Char('/');
    DataDir = Folders::UserDataDir();
    SettingsIniPath = DataDir + QStringLiteral("Settings.ini");
    SetPosIniPath = DataDir + QStringLiteral("SetPos.ini");
    // The per-user folder's parent (~/.local/share) may itself be missing on a new account.
    const QString parent = QFileInfo(DataDir.chopped(1)).path();
    if (!QFileInfo::exists(parent))
        QDir().mkpath(parent);
    Folders::CreateFolder(DataDir);
    SetChartDir = DataDir + QStringLiteral("SetChart/");
    Folders::CreateFolder(SetChartDir);
    SchemeDir = DataDir + QStringLiteral("Scheme/");
    Folders::CreateFolder(SchemeDir);
    SetParamDir = DataDir + QStringLiteral("SetParam/");
    Folders::CreateFolder(SetParamDir);
    ProgramDataDir = ProgramDir + QStringLiteral("Data/");
    Folders::CreateFolder(ProgramDataDir + QStringLiteral("BACKUP/"));
    SoundsDir = DataDir + QStringLiteral("Sounds/");
    Folders::CreateFolder(SoundsDir);
    ImportDir = DataDir + QStringLiteral("Import/");
    Folders::CreateFolder(ImportDir);
    ExportDir = ProgramDir + QStringLiteral("Export/");
    Folders::CreateFolder(ExportDir);
    // The name is fixed here, before OpenLanguageFile builds LangDir + LanguageName + ".lng".
    LanguageName = QStringLiteral("English");
    {
        IniFile ini(SettingsIniPath);
        // Each default applies when Settings.ini lacks the key; the database defaults to
        // KLDBase.fdb in the program's Data folder.
        DatabaseUser = ini.ReadString(QStringLiteral("SysVAR"), QStringLiteral("DBUserName"), QStringLiteral("SYSDBA"));
        DatabasePassword = ini.ReadString(QStringLiteral("SysVAR"), QStringLiteral("DBUserPwd"), QStringLiteral("plumbtiny"));
        DatabasePath = ini.ReadString(QStringLiteral("SysVAR"), QStringLiteral("DBFilePath"),
                                      ProgramDataDir + QStringLiteral("KLDBase.fdb"));
    }
    DescriptorsPath = ProgramDataDir + QStringLiteral("Descriptors.fdb");
    ReportDir = ProgramDataDir + QStringLiteral("Report/");
    Folders::CreateFolder(ReportDir);
    LangDir = ProgramDataDir + QStringLiteral("Lang/");
    Folders::CreateFolder(LangDir);
    // This needs LangDir and LanguageName to be set first, which is why it comes after both.
    OpenLanguageFile();
    HelpDir = ProgramDir + QStringLiteral("Help/");
    Folders::CreateFolder(HelpDir);
}
