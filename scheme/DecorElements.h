#pragma once

// The frame's own decor elements: picture, animation, shape, label and button. Their
// Q_PROPERTYs are what the inspector shows and the page records store; the class names
// of the page records ("TImage", "TRzAnimator", ...) come from the element table. They
// stand on the live widgets' bases: place, Align and the mouse signals the frame
// listens to come from TZarviElement, the shape is TZarviShape.

#include "scheme/ZarviShape.h"

#include <QImage>
#include <QVector>

class QTimer;

namespace Decor {

// A font as the inspector shows it: colour, name, size and style switches.
struct TFontProps {
    Q_GADGET
    Q_PROPERTY(int Color MEMBER Color)
    Q_PROPERTY(QString Name MEMBER Name)
    Q_PROPERTY(int Size MEMBER Size)
    Q_PROPERTY(bool Bold MEMBER Bold)
    Q_PROPERTY(bool Italic MEMBER Italic)
    Q_PROPERTY(bool Underline MEMBER Underline)
    Q_PROPERTY(bool StrikeOut MEMBER StrikeOut)
public:
    int Color = 0;
    QString Name = QStringLiteral("Tahoma");
    int Size = 8;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    QFont ToFont() const;
    bool operator==(const TFontProps &) const = default;
};

// The hint a decor element stores; shown as the tooltip while ShowHint is on.
struct ElementHint {
    QString hint;
    bool show = false;
    void Apply(QWidget *w) const { w->setToolTip(show ? hint : QString()); }
};

// Hint and ShowHint as properties; the shape and the other decor elements both have them.
#define DECOR_HINT_PROPERTIES                                                                   \
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)                                            \
    Q_PROPERTY(bool ShowHint READ ShowHint WRITE SetShowHint)                                   \
public:                                                                                         \
    QString Hint() const { return hint_.hint; }                                                 \
    void SetHint(const QString &h) { hint_.hint = h, hint_.Apply(this); }                       \
    bool ShowHint() const { return hint_.show; }                                                \
    void SetShowHint(bool s) { hint_.show = s, hint_.Apply(this); }                             \
                                                                                                \
private:                                                                                        \
    ElementHint hint_;

class TDecorElement : public TZarviElement {
    Q_OBJECT
    DECOR_HINT_PROPERTIES
public:
    explicit TDecorElement(QWidget *parent) : TZarviElement(parent) {}
};

// A picture.
class TImage : public TDecorElement {
    Q_OBJECT
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(bool Center READ Center WRITE SetCenter)
    Q_PROPERTY(QImage Picture READ Picture WRITE SetPicture)
    Q_PROPERTY(bool Proportional READ Proportional WRITE SetProportional)
    Q_PROPERTY(bool Stretch READ Stretch WRITE SetStretch)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
public:
    explicit TImage(QWidget *parent);
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool v);
    bool Center() const { return center_; }
    void SetCenter(bool v) { center_ = v; update(); }
    QImage Picture() const { return picture_; }
    void SetPicture(const QImage &p);
    bool Proportional() const { return proportional_; }
    void SetProportional(bool v) { proportional_ = v; update(); }
    bool Stretch() const { return stretch_; }
    void SetStretch(bool v) { stretch_ = v; update(); }
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool v) { transparent_ = v; update(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool autoSize_ = false;
    bool center_ = false;
    bool proportional_ = false;
    bool stretch_ = false;
    bool transparent_ = false;
    QImage picture_;
};

// An animation over the frames of an image list.
class TRzAnimator : public TDecorElement {
    Q_OBJECT
    Q_PROPERTY(bool Animate READ Animate WRITE SetAnimate)
    Q_PROPERTY(int Delay READ Delay WRITE SetDelay)
    Q_PROPERTY(int DelayUntilRepeat READ DelayUntilRepeat WRITE SetDelayUntilRepeat)
    Q_PROPERTY(QString ImageList READ ImageList)
    Q_PROPERTY(int Spacing READ Spacing WRITE SetSpacing)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
public:
    explicit TRzAnimator(QWidget *parent);
    bool Animate() const { return animate_; }
    void SetAnimate(bool v);
    int Delay() const { return delay_; }
    void SetDelay(int v);
    int DelayUntilRepeat() const { return delayUntilRepeat_; }
    void SetDelayUntilRepeat(int v) { delayUntilRepeat_ = std::max(0, v); }
    int Spacing() const { return spacing_; }
    void SetSpacing(int v) { spacing_ = v; update(); }
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool v) { transparent_ = v; update(); }
    // The frames come from the frame's image list; the page records do not store them.
    QString ImageList() const { return frames_.isEmpty() ? QString() : listName_; }
    void SetImageList(const QString &name, const QVector<QImage> &frames);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void step();
    bool animate_ = true;
    int delay_ = 100;
    int delayUntilRepeat_ = 0;
    int spacing_ = 0;
    bool transparent_ = false;
    int index_ = 0;
    QString listName_;
    QVector<QImage> frames_;
    QTimer *timer_ = nullptr;
};

// A geometric shape with a hint.
class TShape : public TZarviShape {
    Q_OBJECT
    DECOR_HINT_PROPERTIES
public:
    explicit TShape(QWidget *parent);
};

// What a label and a button share: a caption in a font, placed by alignment and layout.
class TCaptionElement : public TDecorElement {
    Q_OBJECT
    Q_PROPERTY(TAlignment Alignment READ Alignment WRITE SetAlignment)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(int Color READ Color WRITE SetColor)
    Q_PROPERTY(Decor::TFontProps Font READ Font WRITE SetFont)
    Q_PROPERTY(int GlowSize READ GlowSize WRITE SetGlowSize)
    Q_PROPERTY(TTextLayout Layout READ Layout WRITE SetLayout)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
public:
    enum TAlignment { taLeftJustify, taRightJustify, taCenter };
    Q_ENUM(TAlignment)
    enum TTextLayout { tlTop, tlCenter, tlBottom };
    Q_ENUM(TTextLayout)
    TCaptionElement(QWidget *parent, int colour);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment a) { alignment_ = a; update(); }
    QString Caption() const { return caption_; }
    void SetCaption(const QString &c) { caption_ = c; update(); }
    int Color() const { return colour_; }
    void SetColor(int c) { colour_ = c; update(); }
    TFontProps Font() const { return font_; }
    void SetFont(const TFontProps &f) { font_ = f; update(); }
    int GlowSize() const { return glowSize_; }
    void SetGlowSize(int g) { glowSize_ = std::max(0, g); update(); }
    TTextLayout Layout() const { return layout_; }
    void SetLayout(TTextLayout l) { layout_ = l; update(); }
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool t) { transparent_ = t; update(); }

    // The look the palette gives a new one: its caption, 100 by 30, centred, font size 18.
    virtual void SetPaletteLook();

protected:
    int textFlags() const;
    void drawCaption(QPainter &p, const QRect &r, bool wrap) const;

    TAlignment alignment_ = taLeftJustify;
    QString caption_;
    int colour_;
    TFontProps font_;
    int glowSize_ = 0;
    TTextLayout layout_ = tlTop;
    bool transparent_ = false;
};

class TRzLabel : public TCaptionElement {
    Q_OBJECT
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)
public:
    explicit TRzLabel(QWidget *parent);
    // Also centred vertically and word-wrapped.
    void SetPaletteLook() override;
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool w) { wordWrap_ = w; update(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool wordWrap_ = false;
};

class TRzButton : public TCaptionElement {
    Q_OBJECT
public:
    explicit TRzButton(QWidget *parent);
    void SetPaletteLook() override;

protected:
    void paintEvent(QPaintEvent *) override;
};

// The frames of the frame's image list "ImageListAnimation" (40 by 40).
const QVector<QImage> &AnimationFrames();

}  // namespace Decor

Q_DECLARE_METATYPE(Decor::TFontProps)
