#pragma once

// The base of the scheme's live widgets: their place on the page (Left, Top, Width,
// Height, Align) and the mouse events the scheme frame listens to. The frame connects
// to MouseDown, MouseMove and MouseUp; a widget built from parts passes each part's
// events on as its own (sender the widget, coordinates relative to the part), so a click
// anywhere on a widget reaches the frame as a click on the widget. A widget knows
// nothing of the frame: an unconnected signal goes nowhere.

#include <QPoint>
#include <QWidget>

class TZarviElement : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Left READ Left WRITE SetLeft)
    Q_PROPERTY(int Top READ Top WRITE SetTop)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(int Height READ Height WRITE SetHeight)
    Q_PROPERTY(TAlign Align READ Align WRITE SetAlign)

public:
    // Placement in the parent: none keeps Left/Top/Width/Height; the others stick the
    // widget to that side of the parent (alClient fills it) whenever the parent resizes.
    enum TAlign : int { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
    Q_ENUM(TAlign)

    explicit TZarviElement(QWidget *parent = nullptr);

    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    TAlign Align() const { return align_; }
    void SetLeft(int value);
    void SetTop(int value);
    void SetWidth(int value);    // below 0 counts as 0
    void SetHeight(int value);   // below 0 counts as 0
    void SetAlign(TAlign value);

    // Lays the widget's parts out for its current size; runs on every resize.
    virtual void ControlResize() {}

signals:
    void MouseDown(QWidget *sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos);
    void MouseMove(QWidget *sender, Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, QPoint pos);
    void MouseUp(QWidget *sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos);

protected:
    // Makes a part pass its mouse events to ControlMouseDown/Move/Up. With consume the
    // part itself never sees them (labels and buttons only show); a track bar keeps them
    // to move its thumb.
    void ForwardMouse(QWidget *part, bool consume = true);

    // A part's events; by default passed on unchanged as the widget's own.
    virtual void ControlMouseDown(QWidget *part, Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos);
    virtual void ControlMouseMove(QWidget *part, Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, QPoint pos);
    virtual void ControlMouseUp(QWidget *part, Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos);
    // Frees a part now, or once its event is handled when the handlers run for it.
    void FreePart(QWidget *part);

    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyAlign();
    void watchParent();

    TAlign align_ = alNone;
    QWidget *watchedParent_ = nullptr;
    QWidget *partInEvent_ = nullptr;  // compared only, never used: it may be gone
};
