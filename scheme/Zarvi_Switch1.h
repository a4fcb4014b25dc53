#pragma once

// A two-position switch: a caption above and a button label that sits on the off
// (left) or on (right) half. The scheme frame toggles it on an operator's click.

#include "scheme/ZarviRegisterPanel.h"

class TZarviPart;

class TZarvi_Switch1 : public TZarviRegisterPanel {
    Q_OBJECT
    Q_PROPERTY(QString CaptionText READ CaptionText WRITE SetCaptionText)
    Q_PROPERTY(int CaptionBackColor READ CaptionBackColor WRITE SetCaptionBackColor)
    Q_PROPERTY(int CaptionFontColor READ CaptionFontColor WRITE SetCaptionFontColor)
    Q_PROPERTY(QString ButtonCaptionOn READ ButtonCaptionOn WRITE SetButtonCaptionOn)
    Q_PROPERTY(QString ButtonCaptionOff READ ButtonCaptionOff WRITE SetButtonCaptionOff)
    Q_PROPERTY(int ButtonBackColorOn READ ButtonBackColorOn WRITE SetButtonBackColorOn)
    Q_PROPERTY(int ButtonBackColorOff READ ButtonBackColorOff WRITE SetButtonBackColorOff)
    Q_PROPERTY(int ButtonFontColorOn READ ButtonFontColorOn WRITE SetButtonFontColorOn)
    Q_PROPERTY(int ButtonFontColorOff READ ButtonFontColorOff WRITE SetButtonFontColorOff)

public:
    explicit TZarvi_Switch1(QWidget *parent = nullptr);

    QString CaptionText() const { return captionText_; }
    int CaptionBackColor() const { return captionBackColor_; }
    int CaptionFontColor() const { return captionFontColor_; }
    QString ButtonCaptionOn() const { return buttonCaptionOn_; }
    QString ButtonCaptionOff() const { return buttonCaptionOff_; }
    int ButtonBackColorOn() const { return buttonBackColorOn_; }
    int ButtonBackColorOff() const { return buttonBackColorOff_; }
    int ButtonFontColorOn() const { return buttonFontColorOn_; }
    int ButtonFontColorOff() const { return buttonFontColorOff_; }

    void SetCaptionText(const QString &value);
    void SetCaptionBackColor(int value);
    void SetCaptionFontColor(int value);
    // Each button property shows the switch on the side it belongs to.
    void SetButtonCaptionOn(const QString &value);
    void SetButtonCaptionOff(const QString &value);
    void SetButtonBackColorOn(int value);
    void SetButtonBackColorOff(int value);
    void SetButtonFontColorOn(int value);
    void SetButtonFontColorOff(int value);

    // 0 off, 1 on, anything else greys the switch (the button keeps its place and text).
    int SetState(int state);
    // The operator's toggle: the other side, marked as a command to send.
    int SetToggle();

    void ControlResize() override;

    TZarviPart *CaptionLabel() const { return captionLabel_; }
    TZarviPart *ButtonLabel() const { return buttonLabel_; }

    int State = 0;
    PendingCommand WritePending;

private:
    TZarviPart *captionLabel_ = nullptr;
    TZarviPart *buttonLabel_ = nullptr;
    QString captionText_ = QStringLiteral("Caption");
    int captionBackColor_ = 0xC0C0C0;
    int captionFontColor_ = 0x000000;
    QString buttonCaptionOn_ = QStringLiteral("ON");
    QString buttonCaptionOff_ = QStringLiteral("OFF");
    int buttonBackColorOn_ = 0x808080;
    int buttonBackColorOff_ = 0xC0C0C0;
    int buttonFontColorOn_ = 0xFFFFFF;
    int buttonFontColorOff_ = 0x000000;
};
