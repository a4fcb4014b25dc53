/*
 * Declares the channel widget's stored properties: the binding names and ids, the caption's
 * placement, text, colours and height, and the value colours for the normal and alarm states.
 * Every caption and value property setter also pushes the value to a label; the layout ones
 * re-dock the labels. DisplayState and BlinkCount hold the display state between SetValue and
 * SetBlink calls.
 */
#pragma once

// A channel's value on a scheme page: a value label and an optional caption beside it.

#include "scheme/WidgetBinding.h"
#include "scheme/ZarviPanel.h"

class TZarviPart;

class TZarvi_Channel1 : public TZarviPanel, public DeviceBinding {
    Q_OBJECT
    Q_PROPERTY(QString DomName READ DomName WRITE SetDomName)
    Q_PROPERTY(QString DevName READ DevName WRITE SetDevName)
    Q_PROPERTY(QString ChnName READ ChnName WRITE SetChnName)
    Q_PROPERTY(int DBID_DOM READ DBID_DOM WRITE SetDBID_DOM)
    Q_PROPERTY(int DBID_DEV READ DBID_DEV WRITE SetDBID_DEV)
    Q_PROPERTY(int DBID_CHN READ DBID_CHN WRITE SetDBID_CHN)
    Q_PROPERTY(bool CaptionShow READ CaptionShow WRITE SetCaptionShow)
    Q_PROPERTY(TLabelPosition CaptionPosition READ CaptionPosition WRITE SetCaptionPosition)
    Q_PROPERTY(int CaptionWidth READ CaptionWidth WRITE SetCaptionWidth)
    Q_PROPERTY(QString CaptionText READ CaptionText WRITE SetCaptionText)
    Q_PROPERTY(int CaptionBackColor READ CaptionBackColor WRITE SetCaptionBackColor)
    Q_PROPERTY(int CaptionFontColor READ CaptionFontColor WRITE SetCaptionFontColor)
    Q_PROPERTY(int CaptionFontHeight READ CaptionFontHeight WRITE SetCaptionFontHeight)
    Q_PROPERTY(int ValueBackColorNormal READ ValueBackColorNormal WRITE SetValueBackColorNormal)
    Q_PROPERTY(int ValueBackColorAccident READ ValueBackColorAccident WRITE SetValueBackColorAccident)
    Q_PROPERTY(int ValueFontColorNormal READ ValueFontColorNormal WRITE SetValueFontColorNormal)
    Q_PROPERTY(int ValueFontColorAccident READ ValueFontColorAccident WRITE SetValueFontColorAccident)
    Q_PROPERTY(int ValueFontHeight READ ValueFontHeight WRITE SetValueFontHeight)

public:
    // The side of the value label where ControlResize docks the caption.
    enum TLabelPosition : int { lpAbove, lpBelow, lpLeft, lpRight };
    Q_ENUM(TLabelPosition)

    explicit TZarvi_Channel1(QWidget *parent = nullptr);

    QString ChnName() const { return chnName_; }
    int DBID_CHN() const { return dbidChn_; }
    bool CaptionShow() const { return captionShow_; }
    TLabelPosition CaptionPosition() const { return captionPosition_; }
    int CaptionWidth() const { return captionWidth_; }
    QString CaptionText() const { return captionText_; }
    int CaptionBackColor() const { return captionBackColor_; }
    int CaptionFontColor() const { return captionFontColor_; }
    int CaptionFontHeight() const { return captionFontHeight_; }
    int ValueBackColorNormal() const { return valueBackColorNormal_; }
    int ValueBackColorAccident() const { return valueBackColorAccident_; }
    int ValueFontColorNormal() const { return valueFontColorNormal_; }
    int ValueFontColorAccident() const { return valueFontColorAccident_; }
    int ValueFontHeight() const { return valueFontHeight_; }

    // These two only store the channel's name and id; nothing is repainted or relaid.
    void SetChnName(const QString &value) { chnName_ = value; }
    void SetDBID_CHN(int value) { dbidChn_ = value; }
    void SetCaptionShow(bool value);
    void SetCaptionPosition(TLabelPosition value);
    void SetCaptionWidth(int value);
    void SetCaptionText(const QString &value);
    void SetCaptionBackColor(int value);
    void SetCaptionFontColor(int value);
    void SetCaptionFontHeight(int value);
    void SetValueBackColorNormal(int value);
    void SetValueBackColorAccident(int value);
    void SetValueFontColorNormal(int value);
    void SetValueFontColorAccident(int value);
    void SetValueFontHeight(int value);

    // State 1 normal, 0 alarm (both show the text); any other greys both labels and keeps
    // the text shown.
    void SetValue(const QString &text, int state);
    // One step of the alarm blink: the value text shows and vanishes in turn.
    void SetBlink();

    void ControlResize() override;

    // The labels are children of this widget, created once in the constructor and kept for its
    // lifetime.
    TZarviPart *CaptionLabel() const { return captionLabel_; }
    TZarviPart *ValueLabel() const { return valueLabel_; }

    KlChannel *BoundChannel = nullptr;
    int DisplayState = -1;  // the last state given to SetValue
    // Counts SetBlink calls; its parity decides whether the alarm text is visible.
    int BlinkCount = 0;

private:
    // The side the caption currently occupies, as last set by ControlResize; None while the
    // caption is hidden.
    enum class Dock { None, Top, Bottom, Left, Right };

    TZarviPart *captionLabel_ = nullptr;
    TZarviPart *valueLabel_ = nullptr;
    Dock dock_ = Dock::None;
    QString chnName_;
    int dbidChn_ = -1;
    bool captionShow_ = false;
    TLabelPosition captionPosition_ = lpLeft;
    // Used only when the caption docks left or right, clamped to the client width.
    int captionWidth_ = 35;
    QString captionText_ = QStringLiteral("Cap");
    // Colours are 0x00BBGGRR values, as the parts read them.
    int captionBackColor_ = 0xF0CAA6;
    int captionFontColor_ = 0xFF0000;
    // Above or below, the caption row is this height plus 2 pixels.
    int captionFontHeight_ = 18;
    int valueBackColorNormal_ = 0xC0DCC0;
    // The alarm colours are used by SetValue's state 0 and by every SetBlink step.
    int valueBackColorAccident_ = 0x00FFFF;
    int valueFontColorNormal_ = 0x008000;
    int valueFontColorAccident_ = 0x0000FF;
    int valueFontHeight_ = 26;
};
