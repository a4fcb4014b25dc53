#pragma once

// A square lamp: a panel whose background and text colour show the state.

#include "scheme/ZarviRegisterPanel.h"

class TZarvi_Led1 : public TZarviRegisterPanel {
    Q_OBJECT
    Q_PROPERTY(int State READ State WRITE SetState)
    Q_PROPERTY(int BackColorOn READ BackColorOn WRITE SetBackColorOn)
    Q_PROPERTY(int BackColorOff READ BackColorOff WRITE SetBackColorOff)
    Q_PROPERTY(int FontColorOn READ FontColorOn WRITE SetFontColorOn)
    Q_PROPERTY(int FontColorOff READ FontColorOff WRITE SetFontColorOff)

public:
    explicit TZarvi_Led1(QWidget *parent = nullptr);

    int State() const { return state_; }
    int BackColorOn() const { return backColorOn_; }
    int BackColorOff() const { return backColorOff_; }
    int FontColorOn() const { return fontColorOn_; }
    int FontColorOff() const { return fontColorOff_; }
    // 1 on, 0 off, any other value grey.
    void SetState(int state);
    void SetBackColorOn(int value);
    void SetBackColorOff(int value);
    void SetFontColorOn(int value);
    void SetFontColorOff(int value);
    // The caption becomes the number.
    void SetValueInt(int value);

private:
    int state_ = -1;
    int backColorOn_ = 0x00FF00;
    int backColorOff_ = 0x0000FF;
    int fontColorOn_ = 0x000000;
    int fontColorOff_ = 0x000000;
};
