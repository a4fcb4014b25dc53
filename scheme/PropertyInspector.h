#pragma once

// The property inspector of the scheme editor: the inspected object's Q_PROPERTYs as a
// tree (compounds such as Font open into their parts), values edited in place with an
// editor by type: text and numbers, switches and enumerations as lists, colours with
// the colour dialog, fonts with the font dialog, pictures from an image file. A filter
// decides per property whether it is shown. Colours show as swatches; enumerations,
// flags, switches and named colours by readable names in the interface's language (the
// frame's section of the language file), which only the display uses.

#include <QImage>
#include <QPointer>
#include <QTreeWidget>
#include <functional>

class PropertyInspector : public QTreeWidget {
    Q_OBJECT
public:
    explicit PropertyInspector(QWidget *parent = nullptr);

    using Filter = std::function<bool(const QObject *object, const QString &propertyName)>;
    void SetFilter(Filter filter) { filter_ = std::move(filter); }

    // Shows the object's properties; null shows nothing.
    void Inspect(QObject *object);
    QObject *Inspected() const { return object_; }
    // Reads the values again (after a drag, say) without rebuilding the tree.
    void RefreshValues();
    // The interface language changed: the rows' names and the values' readable names
    // are shown in it (the tree, its open rows and the values stay).
    void Retranslate();

    // Every row's path in display order ("Font", "Font.Size", ...).
    QStringList Paths() const;
    // The text a row shows for its value; empty for a missing row.
    QString ValueText(const QString &path) const;
    // Sets a value as typed into its editor: numbers with "." (integers truncated toward
    // zero), True/False or their readable names, an enumeration's key or its readable
    // name, a colour as a name (clRed or its readable name), #RRGGBB, $00BBGGRR or a
    // number. False, with nothing changed, when the row is read-only or the text does
    // not fit.
    bool EditValue(const QString &path, const QString &text);
    bool SetPicture(const QString &path, const QImage &image);

    // The picture file dialog (tests put their own answer here); a null image cancels.
    std::function<QImage()> PickPicture;

    // A named colour's readable name, other colours as #RRGGBB.
    static QString ColourText(int value);
    static bool ParseColour(const QString &text, int &value);

signals:
    void Edited(QObject *object, const QString &path);

private:
    friend class InspectorDelegate;
    QTreeWidgetItem *row(const QString &path) const;
    void fill(QTreeWidgetItem *item);
    void build();

    QPointer<QObject> object_;
    Filter filter_;
};
