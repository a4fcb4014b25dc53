#pragma once

// A multi-position switch: numbered position buttons under a caption, one lit. A left
// click on a button in run mode with administrator rights selects that position and
// marks it as a command to send.

#include "scheme/ZarviPositionPanel.h"

class TZarvi_Switch2 : public TZarviPositionPanel {
    Q_OBJECT
    Q_PROPERTY(int ButtonBackColorOn READ ButtonBackColorOn WRITE SetButtonBackColorOn)
    Q_PROPERTY(int ButtonBackColorOff READ ButtonBackColorOff WRITE SetButtonBackColorOff)
    Q_PROPERTY(int ButtonFontColorOn READ ButtonFontColorOn WRITE SetButtonFontColorOn)
    Q_PROPERTY(int ButtonFontColorOff READ ButtonFontColorOff WRITE SetButtonFontColorOff)

public:
    explicit TZarvi_Switch2(QWidget *parent = nullptr);

    int ButtonBackColorOn() const { return PartColour(Colour::OnBack); }
    int ButtonBackColorOff() const { return PartColour(Colour::OffBack); }
    int ButtonFontColorOn() const { return PartColour(Colour::OnFont); }
    int ButtonFontColorOff() const { return PartColour(Colour::OffFont); }
    void SetButtonBackColorOn(int value) { SetPartColour(Colour::OnBack, value); }
    void SetButtonBackColorOff(int value) { SetPartColour(Colour::OffBack, value); }
    void SetButtonFontColorOn(int value) { SetPartColour(Colour::OnFont, value); }
    void SetButtonFontColorOff(int value) { SetPartColour(Colour::OffFont, value); }

    void CreateButtons() { CreateParts(); }
    void DeleteButtons() { DeleteParts(); }
    void SetButtonText(int index, const QString &text) { SetPartText(index, text); }
    TZarviPart *PositionButton(int index) const { return Part(index); }

    PendingCommand WritePending;

protected:
    TZarviPart *NewPart(int index) override;
    void ControlMouseUp(QWidget *part, Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos) override;
};
