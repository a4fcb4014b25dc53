#pragma once

// Process-wide state every part of the program shares: folders and file paths, the
// database connection settings, the open language file, the mode flags, the status words
// and the one application log. State of one part lives in that part (the retry settings
// of polling in comm/PollingSettings.h, the workers' flags in comm/WorkerFlags.h, the
// scheme's edit mode in scheme/SchemeMode.h).

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

class IniFile;

// The application log, Log.txt in the per-user data folder. One instance, TheAppLog.
class AppLog {
public:
    AppLog() = default;
    ~AppLog();
    AppLog(const AppLog &) = delete;
    AppLog &operator=(const AppLog &) = delete;

    // 1 when the log was opened now (and the run's header written); 0 when it was
    // already open or cannot be created or opened.
    int OpenLog();
    // Appends one whole entry while the log is open and LogEvents is set; any thread.
    void WriteLog(const QString &text);
    // The same whatever LogEvents says: failures that lose a value or an alarm.
    void WriteLoss(const QString &text);
    void Close();
    // The process ends now: last (when not empty) is written whatever LogEvents says, and
    // the log is closed with it, so that no line of another thread follows it. Any thread.
    void CloseWithLast(const QString &last);

    int Handle = -1;
    bool IsOpen = false;

private:
    void append(const QString &text);
    std::mutex lock_;
};

extern AppLog TheAppLog;

// A log entry's text as written: a sentence end doubled by a text from outside that ends
// in its own full stop ("...connection..") keeps one.
QString LogSentence(const QString &text);

// Folders end with '/'.
extern QString ProgramDir;
extern QString DataDir;
extern QString ProgramDataDir;
extern QString SettingsIniPath;
extern QString SetPosIniPath;
extern QString SetChartDir;
extern QString SchemeDir;
extern QString SetParamDir;
extern QString SoundsDir;
extern QString ExportDir;
extern QString ReportDir;
extern QString LangDir;
extern QString HelpDir;
extern QString ImportDir;
extern QString DescriptorsPath;
extern QString DatabasePath;
extern QString DatabaseUser;
extern QString DatabasePassword;
extern QString LanguageName;

// The open language file; replaced on the user-interface thread only (OpenLanguageFile),
// read through LangText on any thread.
extern std::unique_ptr<IniFile> LanguageFile;

extern std::atomic<bool> SafeMode;
extern std::atomic<bool> AdminMode;
extern std::atomic<bool> LogEvents;
extern std::atomic<int> CountColMonitor;

// The main window is closing: the program ends.
extern std::atomic<bool> MainWindowClosing;

// Status words of the polling texts, read from the language file whenever a language
// is applied: [ZarviKlac] MsgPoll, [ZarviKlac] MsgRePoll, [Common] MsgFrom.
extern QString PollText;
extern QString RePollText;
extern QString FromText;

// The separator between a node's name and its status text: blank, currency sign, blank.
inline const QString kStatusSeparator = QStringLiteral(" \u00A4 ");

// Reads (section, key) from the open language file; def when the file, section or key is
// missing. Any thread.
QString LangText(const QString &section, const QString &key, const QString &def);
// Opens LangDir + LanguageName + ".lng" as the language file; dates and times are then
// shown in that language's form (core/ShownTime.h).
void OpenLanguageFile();
// Reloads the three status words from the open language file.
void LoadStatusWords();

// Sets the folder and database globals from the program folder and the per-user data
// folder and creates the missing folders, parents before children.
void SetupFolders(const QString &programDir);

// The local date-time text used in the log and other files (fixed, not the locale's).
QString DateTimeText(const class QDateTime &t);
