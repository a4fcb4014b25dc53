#pragma once

// What the multi-position switch and the multi-position lamp panel share: a caption
// docked at the top and a column of up to 10 position parts, one of which (State) is lit
// in the on colours. The element popup and the binding set PositionCount and the parts'
// texts from the bound register's named values and create the parts again.

#include "scheme/ZarviRegisterPanel.h"

#include <array>

class TZarviPart;

class TZarviPositionPanel : public TZarviRegisterPanel {
    Q_OBJECT
    Q_PROPERTY(QString CaptionText READ CaptionText WRITE SetCaptionText)
    Q_PROPERTY(int CaptionBackColor READ CaptionBackColor WRITE SetCaptionBackColor)
    Q_PROPERTY(int CaptionFontColor READ CaptionFontColor WRITE SetCaptionFontColor)

public:
    static constexpr int kMaxPositions = 10;

    QString CaptionText() const { return captionText_; }
    int CaptionBackColor() const { return captionBackColor_; }
    int CaptionFontColor() const { return captionFontColor_; }
    void SetCaptionText(const QString &value);
    void SetCaptionBackColor(int value);
    void SetCaptionFontColor(int value);

    // -1 greys the widget; any other index shows every part off and the part at the
    // index (when there is one) on.
    int SetState(int index);

    // The number of parts the next CreateParts makes: 0 .. 10. More named values than
    // that show the first 10, and the log says so.
    int PositionCount() const { return positionCount_; }
    void SetPositionCount(int count);
    // The text of the part at index; an index without a part is ignored.
    void SetPartText(int index, const QString &text);
    TZarviPart *Part(int index) const;

    void ControlResize() override;

    TZarviPart *CaptionLabel() const { return captionLabel_; }

    int State = 0;

protected:
    TZarviPositionPanel(QWidget *parent, int positionCount, int onBack, int offBack, int onFont, int offFont);

    // Frees every part and creates PositionCount new ones in the off colours (no SetState).
    void CreateParts();
    void DeleteParts();
    // The look and text of a new part at index.
    virtual TZarviPart *NewPart(int index) = 0;

    enum class Colour { OnBack, OffBack, OnFont, OffFont };
    int PartColour(Colour which) const;
    // Stores one of the part colours and shows it: an on colour on the part at State
    // (none while State is -1), an off colour on every other part.
    void SetPartColour(Colour which, int value);

private:
    TZarviPart *captionLabel_ = nullptr;
    std::array<TZarviPart *, kMaxPositions> parts_{};
    int positionCount_;
    QString captionText_ = QStringLiteral("Caption");
    int captionBackColor_ = 0xC0C0C0;
    int captionFontColor_ = 0x000000;
    int colours_[4];
};
