/*
 * Renames the position-panel base's generic part members for labels. The four colour properties
 * read and write the base's single on and off slots. The create, delete, text and lookup calls
 * pass straight to the base's part methods with the same index.
 */
#pragma once

// A multi-position lamp panel: position labels under a caption, one lit. An indicator:
// clicks only reach the scheme frame.

#include "scheme/ZarviPositionPanel.h"

class TZarvi_Led3 : public TZarviPositionPanel {
    Q_OBJECT
    Q_PROPERTY(int LabelBackColorOn READ LabelBackColorOn WRITE SetLabelBackColorOn)
    Q_PROPERTY(int LabelBackColorOff READ LabelBackColorOff WRITE SetLabelBackColorOff)
    Q_PROPERTY(int LabelFontColorOn READ LabelFontColorOn WRITE SetLabelFontColorOn)
    Q_PROPERTY(int LabelFontColorOff READ LabelFontColorOff WRITE SetLabelFontColorOff)

public:
    explicit TZarvi_Led3(QWidget *parent = nullptr);

    // One colour per slot, not per label: PartColour takes no index.
    int LabelBackColorOn() const { return PartColour(Colour::OnBack); }
    int LabelBackColorOff() const { return PartColour(Colour::OffBack); }
    int LabelFontColorOn() const { return PartColour(Colour::OnFont); }
    int LabelFontColorOff() const { return PartColour(Colour::OffFont); }
    void SetLabelBackColorOn(int value) { SetPartColour(Colour::OnBack, value); }
    void SetLabelBackColorOff(int value) { SetPartColour(Colour::OffBack, value); }
    void SetLabelFontColorOn(int value) { SetPartColour(Colour::OnFont, value); }
    void SetLabelFontColorOff(int value) { SetPartColour(Colour::OffFont, value); }

    void CreateLabels() { CreateParts(); }
    void DeleteLabels() { DeleteParts(); }
    void SetLabelText(int index, const QString &text) { SetPartText(index, text); }
    TZarviPart *PositionLabel(int index) const { return Part(index); }

protected:
    // Overrides the base's part factory; this panel's parts are labels only.
    TZarviPart *NewPart(int index) override;
};
