#pragma once

// The register list of a device type, scheme.dat in the type's folder of the scheme
// folder: which registers the element popup offers each kind of widget. The program
// reads it and never writes it.

#include <QByteArray>
#include <QSet>
#include <QString>
#include <map>
#include <memory>
#include <vector>

class QWidget;

// One section "REG_" n.
struct SchemeDatEntry {
    int Section = -1;
    QString Type;  // trimmed
    QString Name;
    int Port = -1;
    int PortWR = -1;
    int PortRD = -1;
    int PortState = -1;
    int PortStop = -1;
    int PortStart = -1;

    // The popup's caption for a widget of the entry's type.
    QString Caption() const;
};

// The path of a device type's list: SchemeDir + type id + "/scheme.dat".
QString SchemeDatPath(int typeId);

// The entry type a widget is offered ("sensor", "switch", "led", "fan", "slider"); empty
// for the channel indicator and anything that is not a widget.
QString SchemeDatTypeOf(const QWidget *widget);

// How much of a register list is read: a list is a few kilobytes of a few hundred
// sections; a file of hundreds of megabytes or a hundred thousand sections would cost
// gigabytes and a popup that takes seconds to open.
struct SchemeDatBounds {
    qint64 Bytes = 256 * 1024;  // read from the start of the file, whole sections only
    int Sections = 4096;         // sections of the count, the lowest numbers first
};

// A register list as read within the bounds.
struct SchemeDatList {
    // Every section below CountRegs within the bounds, ascending, of whatever type.
    std::vector<SchemeDatEntry> Entries;
    // Why the rest of the file was not read (for the log); empty when nothing was cut.
    QString Cut;
};

// The list of a file; false when the file does not exist or cannot be read.
bool ReadSchemeDatList(const QString &path, SchemeDatList &list, const SchemeDatBounds &bounds = {});
// The entries of a type, from section REG_0 up to REG_(CountRegs - 1), in that order,
// within the bounds. A type compares after its leading and trailing blanks and control
// characters are removed, case-sensitive. False when the file does not exist or cannot
// be read.
bool ReadSchemeDat(const QString &path, const QString &type, std::vector<SchemeDatEntry> &entries,
                   const SchemeDatBounds &bounds = {});
// One section as the file holds it now (within the byte bound); false when the file
// cannot be read.
bool ReadSchemeDatSection(const QString &path, int section, SchemeDatEntry &entry, const SchemeDatBounds &bounds = {});

// The entries a file offers one widget type, with their captions.
struct SchemeDatOffer {
    std::vector<SchemeDatEntry> Entries;
    std::vector<QString> Captions;
    QSet<QString> Names;  // for the check marks
};

// The register lists the element popup offers, each read and sorted by type once while
// its file stays as it is: every popup reads the file's start (within the byte bound)
// and compares it with what it read the last time; a file that changed is read again.
// A list that is cut is logged once per reading, naming the file. User-interface thread.
class SchemeDatCache {
public:
    explicit SchemeDatCache(const SchemeDatBounds &bounds = {}) : bounds_(bounds) {}
    // The entries of the type in the file as it is now; null when there is no file.
    std::shared_ptr<const SchemeDatOffer> Offer(const QString &path, const QString &type);
    // Forgets every list (a scheme is loaded).
    void Clear() { files_.clear(); }
    // How many times a list was read since the cache was made.
    int Reads() const { return reads_; }

private:
    struct File {
        QByteArray Text;  // the start of the file as read, for the comparison
        bool Readable = false;
        SchemeDatList List;
        std::map<QString, std::shared_ptr<const SchemeDatOffer>> Offers;
    };
    SchemeDatBounds bounds_;
    std::map<QString, File> files_;
    int reads_ = 0;
};
