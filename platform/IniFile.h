#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

// An ini file with the semantics the program's files have always had: sections and
// keys compare without regard to case, values are taken as they stand (no quoting or
// escapes), booleans are 1/0, a missing key gives the caller's default, lines starting
// with ';' are comments. Text is UTF-8. The file is read once when the object is made;
// writes change the copy in memory and are saved by UpdateFile() (or on destruction
// when unsaved), atomically: a temporary file beside it, then a rename. Files are
// written with mode 0600 because several of them hold passwords.
class IniFile {
public:
    explicit IniFile(const QString &path);
    // The file as contents holds it, read by the caller (for example only its start);
    // the file itself is not read. Exists() is true.
    IniFile(const QString &path, const QByteArray &contents);
    ~IniFile();
    IniFile(const IniFile &) = delete;
    IniFile &operator=(const IniFile &) = delete;

    const QString &FileName() const { return path_; }
    bool Exists() const { return existed_; }

    QString ReadString(const QString &section, const QString &key, const QString &def) const;
    int ReadInteger(const QString &section, const QString &key, int def) const;
    bool ReadBool(const QString &section, const QString &key, bool def) const;
    double ReadFloat(const QString &section, const QString &key, double def) const;

    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);
    void WriteFloat(const QString &section, const QString &key, double value);
    // A text of several lines as one value: its line ends and backslashes written as "\n",
    // "\r" and "\\". A backslash that starts no such pair reads as it stands: a value
    // written as plain text reads as it was unless it holds one of those pairs.
    QString ReadLines(const QString &section, const QString &key, const QString &def) const;
    void WriteLines(const QString &section, const QString &key, const QString &text);
    static QString EscapeLines(const QString &text);
    static QString UnescapeLines(const QString &stored);

    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;
    QStringList ReadSections() const;
    QStringList ReadSection(const QString &section) const;  // key names
    void EraseSection(const QString &section);
    void DeleteKey(const QString &section, const QString &key);

    // Saves the file when it has unsaved changes; false when the save failed.
    bool UpdateFile();
    bool Modified() const { return dirty_; }

private:
    struct Entry { QString key; QString value; };
    struct Section {
        QString name;
        std::vector<Entry> entries;
        // Entry position by case-folded key, kept once the section has more than a few
        // keys: a section of many keys (scheme.dat, large language files) is read and
        // written without a linear search per key.
        QHash<QString, size_t> keys;
        qsizetype position(const QString &key) const;  // -1: none
        Entry *entry(const QString &key);
        const Entry *entry(const QString &key) const;
        // Sets an existing key's value (keeping its spelling and place) or appends it;
        // true when something changed.
        bool set(const QString &key, const QString &value);
        bool erase(const QString &key);
    };

    void parse(QByteArray data);
    const Section *find(const QString &section) const;
    Section &findOrAdd(const QString &section);
    const Entry *findEntry(const QString &section, const QString &key) const;

    QString path_;
    std::vector<Section> sections_;
    // Section position by case-folded name: files with thousands of sections (one per
    // device and channel) are read without a linear search per key.
    QHash<QString, size_t> index_;
    bool dirty_ = false;
    bool existed_ = false;
};
