#pragma once

// Tree editing without the tree widget: the expansion flags kept across starts, the
// rule for dropping a dragged node, and the deletions and reorderings on the object
// model and the database. The main window maps its nodes onto these; each operation
// checks the command state itself (a disabled menu item is not the only guard).

#include "core/DbMaintenance.h"
#include "shell/CommandState.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class Database;
class IniFile;
class KlChannel;
class KlDevice;
class KlDispatcher;
class KlDomain;

// ---- expansion ([StructureTree] "Expand") ---------------------------------------------

// "1"/"0" per node in tree order (each node, then its descendants, then its next
// sibling), joined with single blanks.
QString TreeExpandText(const std::vector<bool> &expanded);
// The expansion of nodeCount nodes from a stored text: node i expanded exactly when
// flag i is "1"; nodes beyond the flags (all of them for an empty text) are expanded.
std::vector<bool> TreeExpandFlags(const QString &stored, int nodeCount);
void SaveTreeExpand(IniFile &settings, const std::vector<bool> &expanded);
std::vector<bool> LoadTreeExpand(const IniFile &settings, int nodeCount);

// ---- drag and drop --------------------------------------------------------------------

struct TreeDropCheck {
    bool targetExists = false;
    bool sameNode = false;       // the target is the dragged node itself
    int draggedLevel = -1;
    int targetLevel = -1;
    bool sameDomainNode = false; // devices: the target lies under the dragged device's domain node
    QString draggedShortName;    // devices: the dragged device's short name
    QStringList targetDomainShortNames;  // devices: short names of the devices under the target's domain node
};
// Domains onto domains always; devices onto devices of the same domain, or of another
// domain that has no device of the same short name (exact comparison); nothing else.
bool AcceptTreeDrop(const TreeDropCheck &check);

// After a domain was dropped: TreeOrder 0..n-1 in the new tree order, each row saved.
// False when a row could not be saved: the saves stop there, and the domains get their
// former order back (the rows saved before it too; one whose row cannot be put back keeps
// the order its row holds). refused: the domain whose row was refused.
bool RenumberDomains(const std::vector<KlDomain *> &inTreeOrder, Database &db, KlDomain **refused = nullptr);

enum class DeviceMove {
    Moved,          // its row and the order of its new domain's devices are saved
    OrderNotSaved,  // its row is saved; an order row of a device beside it is not
    NotMoved,       // its row is not saved: nothing is written, the model is as before
};
// After a device was dropped before target: it joins the target's domain, and the
// devices under that domain's node (in node order, the moved one included) get
// TreeOrder 0..n-1. The moved device's row is saved first; when it is refused, the
// devices get back their domain and order and nothing else is written.
DeviceMove MoveDevice(KlDevice *dragged, const KlDevice *target, const std::vector<KlDevice *> &targetDomainInNodeOrder,
                      Database &db);

// ---- adding a domain -----------------------------------------------------------------

// After the new-domain dialog's OK (network node selected): numbers the existing
// domains 0..n-1 in tree order (in memory), adds the domain to the model with tree
// order n and inserts its row, which gives it its id. Null when refused or when the
// model gives no domain; a domain whose row failed is taken out of the model again.
// storedLate: registered for a row refused while the database engine still commits it
// (Database::WhenLastWriteStoredLate), with the row's key and the domain's tree order, if
// the engine stores it.
KlDomain *AddNewDomain(const CommandInputs &in, KlDomain &root, const std::vector<KlDomain *> &inTreeOrder,
                       const QString &name, const QString &description, Database &db,
                       std::function<void(int key, int treeOrder)> storedLate = {});

// ---- deletion -------------------------------------------------------------------------

enum class TreeEditResult {
    Done,
    Failed,  // the model could not remove the object (its rows were deleted all the same)
};

// Asks [TZARVI_MAIN] MsgReallyDelete, then MsgAllDataLost; false at the first No.
bool ConfirmTreeDeletion();

// The window's deletions run in two halves, the rows beside the window (SubmitTreeDeletion):
// first, on the window's thread, the command state's check, the two questions and, for a
// domain or a device, its polling stopped (it is going); then what the database has to
// delete (a channel's measurements up to the answer's moment, as its polling goes on), or
// nothing when refused or answered No. The model and the tree lose the object only once
// the deletion is committed (FinishTreeDeletion).
std::optional<TreeRowsDeletion> BeginDeleteDomain(const CommandInputs &in, KlDispatcher &dispatcher, KlDomain *domain);
std::optional<TreeRowsDeletion> BeginDeleteDevice(const CommandInputs &in, KlDevice *device);
std::optional<TreeRowsDeletion> BeginDeleteLoggedData(const CommandInputs &in, KlDevice *device, KlChannel *channel);
// The committed deletion of a domain or a device taken out of the model, the object
// looked up by its key now (it may have gone meanwhile: then nothing). Failed when the
// model could not remove it (its rows are gone all the same: the caller drops its node).
TreeEditResult FinishTreeDeletion(const TreeRowsDeletion &what, KlDomain &root, KlDispatcher &dispatcher);
// A deletion that failed: the polling of what was to go goes on as before.
void ResumeAfterFailedDeletion(const TreeRowsDeletion &what, KlDomain &root, KlDispatcher &dispatcher);
