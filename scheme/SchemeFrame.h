#pragma once

// The mimic-diagram frame: one tab per page, each a scrolling canvas ("box") of elements;
// in edit mode a palette column with the element tools, the property inspector, the page
// buttons and the file buttons. Elements are made only through the element table, so the
// page files, the undo journal, the palette and the inspector know no class by name.

#include "scheme/ElementClasses.h"
#include "scheme/PageRecords.h"
#include "scheme/SchemePopup.h"
#include "scheme/UndoJournal.h"

#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

class KlDevice;
class KlDomain;
class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QShortcut;
class QTabWidget;
class QTimer;
class QToolButton;
class PropertyInspector;
class TSchemeLiveSource;
class TSchemeFrame;

// One element of a page: the widget, its class in the table and its id in the journal.
struct SchemeElement {
    QPointer<QWidget> Widget;
    const ElementClass *Class = nullptr;
    uint64_t Id = 0;
};

// The canvas of a page: its elements are its children; a release on an empty spot goes
// to the frame's CreatePaletteElement.
class TSchemeBox : public QWidget {
    Q_OBJECT
public:
    TSchemeBox(TSchemeFrame *frame, QWidget *parent);
    // Lays out the elements whose Align is not alNone and grows to hold every element.
    void UpdateLayout();

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    TSchemeFrame *frame_;
};

// A page (the tab sheet): the scroll area around its box, and its elements in creation order.
class TSchemePage : public QScrollArea {
    Q_OBJECT
public:
    TSchemePage(TSchemeFrame *frame, QWidget *parent);
    TSchemeBox *Box() const { return box_; }
    std::vector<SchemeElement> Elements;

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    TSchemeBox *box_;
};

class TSchemeFrame : public QWidget, private UndoJournal::Host {
    Q_OBJECT
public:
    explicit TSchemeFrame(QWidget *parent = nullptr);
    ~TSchemeFrame() override;

    // ---- components (object names as the language files address them)
    QTabWidget *RzPageControl_Scheme = nullptr;
    QWidget *Splitter_SchemePalette = nullptr;
    QWidget *Panel_SchemePalette = nullptr;
    QWidget *CategoryPanelGroup1 = nullptr;
    QToolButton *CategoryPanel_Figure = nullptr;
    QToolButton *CategoryPanel_Device = nullptr;
    QWidget *GridPanel1 = nullptr;
    QWidget *GridPanel2 = nullptr;
    std::vector<QToolButton *> ToolButtons;  // the fourteen tools, figures first
    PropertyInspector *cxRTTIInspectorScheme = nullptr;
    QGroupBox *GroupBox_TabSheet = nullptr;
    QPushButton *Button_SchemeTabAdd = nullptr;
    QPushButton *Button_SchemeTabDel = nullptr;
    QPushButton *Button_SchemeClear = nullptr;
    QPushButton *Button_SchemeTabLeft = nullptr;
    QPushButton *Button_SchemeTabRight = nullptr;
    QLineEdit *LEdit_NameTabSheet = nullptr;
    QGroupBox *GroupBox_File = nullptr;
    QPushButton *Button_SchemeLoad = nullptr;
    QPushButton *Button_SchemeSave = nullptr;
    QMenu *pm = nullptr;
    QTimer *TimerSelect = nullptr;
    QTimer *TimerBlink = nullptr;
    QTimer *TimerUpdate = nullptr;
    // The selection rectangle around SelectedElement.
    QWidget *Select = nullptr;

    // ---- editor state
    int PaletteTool = -1;
    QPointer<QWidget> SelectedElement;
    int ResizeGrip = 0;  // 0 move, 1 top-left, 2 top-right, 3 bottom-right, 4 bottom-left
    QPoint DragCursorPos;
    bool SelectBlinkPhase = false;
    // Where the frame last opened the popup for a shape or a single lamp (screen point).
    QPoint LastPopupPoint;

    // ---- pages
    int PageCount() const;
    TSchemePage *Page(int index) const;
    TSchemePage *ActivePage() const;
    TSchemePage *PageOf(const QWidget *element) const;
    const SchemeElement *FindElement(const QWidget *element) const;

    void Button_SchemeTabAddClick();
    void Button_SchemeTabDelClick();
    void Button_SchemeTabLeftClick();
    void Button_SchemeTabRightClick();
    void Button_SchemeClearClick();
    void RzPageControl_SchemePageChange();
    void LEdit_NameTabSheetChange();
    int FindTabByName(const QString &text) const;
    QString MakeUniqueTabName() const;
    void ClearSchemePages();
    void UnbindSchemeWidgets(TSchemePage *page);

    // ---- palette and elements
    void RzToolButton_TXxxClick(QToolButton *button);
    QToolButton *ToolButton(int tag) const;
    // A release on an empty spot of the active page's box at (x, y) of the box.
    void CreatePaletteElement(Qt::MouseButton button, int x, int y);
    void ElementMouseDown(QWidget *element, Qt::MouseButton button, const QPoint &local, const QPoint &global);
    void ElementMouseMove(QWidget *element, Qt::MouseButtons buttons, const QPoint &local, const QPoint &global);
    void ElementMouseUp(QWidget *element, Qt::MouseButton button, const QPoint &local, const QPoint &global);
    void TimerSelectTimer();
    void TimerBlinkTimer();
    // The inspector's allow-list: whether the object's property is shown.
    bool cxRTTIInspectorSchemeFilterPropertyEx(const QObject *object, const QString &propertyName) const;
    // The class name the allow-list and the page records know the object by.
    QString ElementClassName(const QObject *object) const;

    // ---- undo journal and element operations
    void ResetJournal();
    void JournalAdd(UndoJournal::Kind kind, QWidget *element);
    void JournalUndo();
    void JournalRedo();
    void RemoveElement(QWidget *element);
    void DuplicateElement(QWidget *element);
    const UndoJournal &Journal() const { return journal_; }
    // The hot keys (Ctrl+Z, Ctrl+Shift+Z, Delete) as shortcuts of the given window, for
    // the whole application; they act only while schemeViewShown() says the scheme view
    // is shown, the scheme is in edit mode and no text field has the focus.
    void RegisterHotKeys(QWidget *window, std::function<bool()> schemeViewShown);
    enum HotKey { HotKeyUndo = 128, HotKeyRedo = 129, HotKeyDelete = 130 };
    // One hot key; true when the frame acted on it.
    bool ApplicationEvents1Message(int id);

    // ---- files
    void Button_SchemeSaveClick();
    void Button_SchemeLoadClick();
    // Saves every page to the scheme ini file path; false (with a message) on failure.
    bool SaveSchemeFile(const QString &path);
    // Keeps unsaved changes where nobody can be asked (the program ends by a signal): the
    // scheme goes to a file of its own beside its scheme file (in the scheme folder for a
    // scheme never saved), named "<name> (recovered yyyy-MM-dd HH-mm-ss).ini", never over
    // an existing file. Nothing is shown; the scheme stays unsaved and the next start opens
    // the file saved last. path gets the copy's file; false with the reason.
    bool SaveRecoveryCopy(QString *path, QString *error);
    // Adds the scheme's pages; false when the ini file does not exist.
    bool LoadSchemeFile(const QString &path);
    void BindSchemePages();
    // The model goes: every widget lets go of its links (grey, not connected) and no
    // waiting command is sent; the pages and the stored names stay for the next binding.
    void ReleaseModel();
    // The page folder of a scheme ini file: ".ini" removed everywhere, as the files have it.
    static QString SchemePageFolder(const QString &iniPath);
    // What the pictures of a scheme may take once decoded, all its pages together (the
    // default kSchemePictureBudget; tests set a small one). Applies to the next load.
    void SetPictureBudget(qint64 bytes) { pictureBudget_ = bytes; }
    // Whether the scheme was changed since it was loaded or saved.
    bool Modified() const { return modified_; }
    // The scheme file last loaded or saved; empty for a scheme never saved.
    QString CurrentFile() const { return currentFile_; }
    // With unsaved changes, asks whether to save them (Save, Discard, Cancel) and saves to
    // the current file (a new scheme through the save dialog). False when the operator
    // cancels or the save does not happen; true at once without changes.
    bool AskSaveChanges();
    // What the last load skipped (one line each: "Component download failed - <class>").
    QStringList LoadSkipped;
    // The file dialogs; tests put their own answers here.
    std::function<QString()> AskSavePath;
    std::function<QString()> AskLoadPath;

    // ---- popup and binding
    // Rebuilds pm for the element (edit mode only): its commands and, for a widget, the
    // bind tree.
    void pmPopup(QWidget *element);
    // Carries out an item of pm for the element it was built for.
    void PopupItemClick(QAction *item);
    // Resolves one element's stored binding against the model.
    void BindSchemeWidget(QWidget *element);
    // Devices left the model: the widgets bound to one that is gone let go of it at once
    // (grey, not connected, no command sent); their stored names stay.
    void UnbindRemovedDevices();
    // A device moved to another domain: the widgets bound to it follow (their stored
    // domain name and id become the domain's) and stay bound; the scheme counts as changed.
    void DeviceMoved(const KlDevice &device, KlDomain &domain);
    // The register entries of the last popup; an entry item's Tag is its index.
    std::vector<PopupBindEntry> PopupBindTable;
    // The root domain whose domains the popup lists; set by the main window.
    std::function<KlDomain *()> ModelRoot;

    // ---- live refresh
    // TimerUpdate's handler: while the scheme view is shown and the line is free, asks the
    // serial worker for a refresh of the active page (page 0 made active when none is).
    void TimerUpdateTimer();
    // TimerUpdate's interval: [Monitor] "RefreshScheme" seconds, at least one.
    void SetRefreshInterval(int seconds);
    // What the serial worker's refresh reads the active page from and gives results to.
    TSchemeLiveSource *LiveSource() const { return liveSource_; }
    // Administrator mode ended: no command waiting on any page is ever sent.
    void DropPendingCommands();

    // The interface language changed (its texts applied to the frame's controls): what
    // the frame words itself, the inspector's rows among it, follows at once.
    void LanguageChanged();

private:
    friend class TSchemeBox;
    friend class TSchemePage;

    void buildPalette(QWidget *palette);
    void markModified() { modified_ = true; }
    // The save dialog's answer (AskSavePath in tests); empty when cancelled.
    QString askSavePath();
    // Writes the page files and the ini file of the absolute path canonical. On failure
    // false with the language key of its message and the file that failed.
    bool writeSchemeFiles(const QString &canonical, QString *failKey, QString *failDefault, QString *failedFile);
    QWidget *buildCategory(QWidget *parent, QToolButton *&header, const char *headerName, QWidget *&grid,
                           const char *gridName);
    void clearSelection();
    void hideSelect();
    // No tool armed, nothing selected (the inspector keeps its object).
    void disarm();
    TSchemePage *addPage(const QString &caption);
    // Removes every element of the page at a constant cost each.
    void destroyElements(TSchemePage *page);
    void destroyPage(int index);
    // Makes an element of a class in a page's box with the frame's handlers; not yet shown.
    QWidget *makeElement(TSchemePage *page, const ElementClass &cls, uint64_t id);
    void attachHandlers(QWidget *element, const ElementClass &cls);
    void forgetElement(QWidget *element);
    QWidget *elementById(uint64_t id) const;
    // Reads one record into a new element of the page; null when it cannot be read.
    // Pictures beyond the budget are left out of the element and listed in it.
    QWidget *readElement(TSchemePage *page, const struct RecordText &record, uint64_t id, QString *skipped,
                         struct PictureBudget *budget = nullptr);
    // Reads a page file into the page; its pictures take from the scheme's budget.
    void loadPage(TSchemePage *page, const QString &file, struct PictureBudget &budget);
    void reportSkipped();
    void inspect(QObject *object);
    void DestroyElement(uint64_t id) override;
    void RestoreElement(const QByteArray &record, uint64_t id) override;
    bool textFieldHasFocus() const;
    void setUnboundHint(QWidget *element, const QString &className);
    // A left or right click in edit mode: the element is selected (a picture only
    // inspected) and shown in the inspector.
    void selectClicked(QWidget *element);
    // A left release in run mode on a switch, fan or slider asks the live refresh to run.
    void RunModeClick(QWidget *element);

    UndoJournal journal_;
    uint64_t nextId_ = 1;
    std::function<bool()> schemeViewShown_;
    std::vector<QPointer<QShortcut>> hotKeys_;
    // Scheme files whose load skipped records: a save over one of them asks first.
    QSet<QString> skippedFiles_;
    bool changingPage_ = false;
    bool modified_ = false;
    QString currentFile_;
    qint64 pictureBudget_ = kSchemePictureBudget;
    TSchemeLiveSource *liveSource_ = nullptr;
    QPointer<QWidget> popupElement_;  // the element pm was last built for
    // The device types' register lists the popup offers; forgotten at each scheme load.
    SchemeDatCache registerLists_;
    // The active page's elements in their order.
    std::vector<QWidget *> activeElements() const;
};

extern TSchemeFrame *SchemeFrame;
