#pragma once

// The register list of a device type, scheme.dat in the type's folder of the scheme
// folder: which registers the element popup offers each kind of widget. The program
// reads it and never writes it.

#include <QString>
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

// The entries of a type, from section REG_0 up to REG_(CountRegs - 1), in that order.
// A type compares after its leading and trailing blanks and control characters are
// removed, case-sensitive. False when the file does not exist or cannot be read.
bool ReadSchemeDat(const QString &path, const QString &type, std::vector<SchemeDatEntry> &entries);
// One section as the file holds it now; false when the file cannot be read.
bool ReadSchemeDatSection(const QString &path, int section, SchemeDatEntry &entry);
