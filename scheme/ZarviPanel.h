#pragma once

// The panel most widgets are built on: a background, an outer border, a band of
// BorderWidth pixels in BorderColor, an inner border, and a caption drawn in the client
// area that the borders leave. Its published properties are the ones the page files and
// the inspector know for a panel; each widget's table says which of them it stores.

#include "scheme/ZarviElement.h"

#include <QFont>

class TZarviPanel : public TZarviElement {
    Q_OBJECT
    Q_PROPERTY(TAlignment Alignment READ Alignment WRITE SetAlignment)
    Q_PROPERTY(TAlignmentVertical AlignmentVertical READ AlignmentVertical WRITE SetAlignmentVertical)
    Q_PROPERTY(int BevelWidth READ BevelWidth WRITE SetBevelWidth)
    Q_PROPERTY(int BorderColor READ BorderColor WRITE SetBorderColor)
    Q_PROPERTY(int BorderHighlight READ BorderHighlight WRITE SetBorderHighlight)
    Q_PROPERTY(TFrameStyle BorderInner READ BorderInner WRITE SetBorderInner)
    Q_PROPERTY(TFrameStyle BorderOuter READ BorderOuter WRITE SetBorderOuter)
    Q_PROPERTY(int BorderShadow READ BorderShadow WRITE SetBorderShadow)
    Q_PROPERTY(TSides BorderSides READ BorderSides WRITE SetBorderSides)
    Q_PROPERTY(int BorderWidth READ BorderWidth WRITE SetBorderWidth)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QFont Font READ Font WRITE SetFont)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)

public:
    enum TAlignment : int { taLeftJustify, taRightJustify, taCenter };
    Q_ENUM(TAlignment)
    enum TAlignmentVertical : int { avTop, avCenter, avBottom };
    Q_ENUM(TAlignmentVertical)
    enum TFrameStyle : int {
        fsNone, fsFlat, fsGroove, fsBump, fsLowered, fsButtonDown,
        fsRaised, fsButtonUp, fsStatus, fsPopup, fsFlatBold, fsFlatRounded
    };
    Q_ENUM(TFrameStyle)
    enum TSide { sdLeft = 1, sdTop = 2, sdRight = 4, sdBottom = 8 };
    Q_DECLARE_FLAGS(TSides, TSide)
    Q_FLAG(TSides)

    // A new panel's values, which are also the declared defaults of its stored properties.
    static constexpr int kPanelColor = 0xF0F0F0;
    static constexpr int kDefaultBorderHighlight = 0xFFFFFF;
    static constexpr int kDefaultBorderShadow = 0xA0A0A0;

    explicit TZarviPanel(QWidget *parent = nullptr);

    TAlignment Alignment() const { return alignment_; }
    TAlignmentVertical AlignmentVertical() const { return alignmentVertical_; }
    int BevelWidth() const { return bevelWidth_; }
    int BorderColor() const { return borderColor_; }
    int BorderHighlight() const { return borderHighlight_; }
    TFrameStyle BorderInner() const { return borderInner_; }
    TFrameStyle BorderOuter() const { return borderOuter_; }
    int BorderShadow() const { return borderShadow_; }
    TSides BorderSides() const { return borderSides_; }
    int BorderWidth() const { return borderWidth_; }
    QString Caption() const { return caption_; }
    QFont Font() const { return font_; }
    bool Transparent() const { return transparent_; }
    bool WordWrap() const { return wordWrap_; }

    void SetAlignment(TAlignment value);
    void SetAlignmentVertical(TAlignmentVertical value);
    void SetBevelWidth(int value);
    void SetBorderColor(int value);
    void SetBorderHighlight(int value);
    void SetBorderInner(TFrameStyle value);
    void SetBorderOuter(TFrameStyle value);
    void SetBorderShadow(int value);
    void SetBorderSides(TSides value);
    void SetBorderWidth(int value);
    void SetCaption(const QString &value);
    void SetFont(const QFont &value);
    void SetTransparent(bool value);
    void SetWordWrap(bool value);

    // Not stored: the background, the caption's text colour and whether it is drawn.
    int Color() const { return color_; }
    void SetColor(int value);
    int FontColor() const { return fontColor_; }
    void SetFontColor(int value);
    void SetShowCaption(bool value);

    // BorderWidth as the layouts use it: 0 .. 65535.
    int BorderPixels() const;
    // The area inside the borders, where parts dock and the caption is drawn.
    QRect ClientRectangle() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void bordersChanged();

    TAlignment alignment_ = taCenter;
    TAlignmentVertical alignmentVertical_ = avCenter;
    int bevelWidth_ = 1;
    int borderColor_ = kPanelColor;
    int borderHighlight_ = kDefaultBorderHighlight;
    TFrameStyle borderInner_ = fsNone;
    TFrameStyle borderOuter_ = fsRaised;
    int borderShadow_ = kDefaultBorderShadow;
    TSides borderSides_ = TSides(sdLeft | sdTop | sdRight | sdBottom);
    int borderWidth_ = 0;
    QString caption_;
    QFont font_;
    bool transparent_ = false;
    bool wordWrap_ = false;
    int color_ = kPanelColor;
    int fontColor_ = 0;
    bool showCaption_ = true;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TZarviPanel::TSides)
