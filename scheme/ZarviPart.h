#pragma once

// A part of a widget (caption, value, lamp label or button): a text on a background,
// painted without theme, focus rectangle or pressed pattern. Colours are 0x00BBGGRR;
// "no colour" leaves the background to the widget under it. A button part draws a
// raised edge around its face. Parts take no focus and pass their mouse events to the
// widget that owns them (TZarviElement::ForwardMouse).

#include <QWidget>

class TZarviPart : public QWidget {
    Q_OBJECT

public:
    enum TLook { Label, Button };

    TZarviPart(QWidget *owner, TLook look, const QString &name = QString());

    int Tag = 0;

    QString Text() const { return text_; }
    int BackColor() const { return backColor_; }
    int FontColor() const { return fontColor_; }
    void SetText(const QString &value);
    void SetBackColor(int value);
    void SetFontColor(int value);
    void SetColors(int back, int font);
    void SetBold(bool value);
    void SetFontHeight(int pixels);  // 0 or below: the default size
    void SetWordWrap(bool value);
    // Sets the geometry; a width or height below 0 counts as 0.
    void Place(int left, int top, int width, int height);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TLook look_;
    QString text_;
    int backColor_;
    int fontColor_ = 0;
    bool wordWrap_ = false;
};
