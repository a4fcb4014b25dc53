#pragma once

// The frame's own decor elements: picture, animation, shape, label and button. Their
// Q_PROPERTYs are what the inspector shows and the page records store; the class names
// of the page records ("TImage", "TRzAnimator", ...) come from the element table.

#include <QImage>
#include <QVector>
#include <QWidget>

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

struct TPenProps {
    Q_GADGET
    Q_PROPERTY(int Color MEMBER Color)
    Q_PROPERTY(TPenStyle Style MEMBER Style)
    Q_PROPERTY(int Width MEMBER Width)
public:
    enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
    Q_ENUM(TPenStyle)
    int Color = 0;
    TPenStyle Style = psSolid;
    int Width = 1;
    bool operator==(const TPenProps &) const = default;
};

struct TBrushProps {
    Q_GADGET
    Q_PROPERTY(int Color MEMBER Color)
    Q_PROPERTY(TBrushStyle Style MEMBER Style)
public:
    enum TBrushStyle { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };
    Q_ENUM(TBrushStyle)
    int Color = 0xFFFFFF;
    TBrushStyle Style = bsSolid;
    bool operator==(const TBrushProps &) const = default;
};

// What every decor element has: its place, its alignment in the page and its hint.
class TDecorElement : public QWidget {
    Q_OBJECT
    Q_PROPERTY(TAlign Align READ Align WRITE SetAlign)
    Q_PROPERTY(int Left READ Left WRITE SetLeft)
    Q_PROPERTY(int Top READ Top WRITE SetTop)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(int Height READ Height WRITE SetHeight)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
    Q_PROPERTY(bool ShowHint READ ShowHint WRITE SetShowHint)
public:
    enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
    Q_ENUM(TAlign)

    explicit TDecorElement(QWidget *parent);
    TAlign Align() const { return align_; }
    void SetAlign(TAlign a);
    int Left() const { return x(); }
    void SetLeft(int v) { move(v, y()); }
    int Top() const { return y(); }
    void SetTop(int v) { move(x(), v); }
    int Width() const { return width(); }
    void SetWidth(int v) { resize(v, height()); }
    int Height() const { return height(); }
    void SetHeight(int v) { resize(width(), v); }
    QString Hint() const { return hint_; }
    void SetHint(const QString &h);
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool s);

private:
    void applyHint();
    TAlign align_ = alNone;
    QString hint_;
    bool showHint_ = false;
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
    int ImageIndex() const { return index_; }

protected:
    void paintEvent(QPaintEvent *) override;
    // The animation has no handlers: a click on it ends here and reaches no page.
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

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

// A geometric shape.
class TShape : public TDecorElement {
    Q_OBJECT
    Q_PROPERTY(Decor::TBrushProps Brush READ Brush WRITE SetBrush)
    Q_PROPERTY(Decor::TPenProps Pen READ Pen WRITE SetPen)
    Q_PROPERTY(TShapeType Shape READ Shape WRITE SetShape)
public:
    enum TShapeType { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };
    Q_ENUM(TShapeType)
    explicit TShape(QWidget *parent);
    TBrushProps Brush() const { return brush_; }
    void SetBrush(const TBrushProps &b) { brush_ = b; update(); }
    TPenProps Pen() const { return pen_; }
    void SetPen(const TPenProps &p) { pen_ = p; update(); }
    TShapeType Shape() const { return shape_; }
    void SetShape(TShapeType s) { shape_ = s; update(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    TBrushProps brush_;
    TPenProps pen_;
    TShapeType shape_ = stRectangle;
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
Q_DECLARE_METATYPE(Decor::TPenProps)
Q_DECLARE_METATYPE(Decor::TBrushProps)
