#pragma once

// A register's value on a scheme page: one panel whose caption is the value.

#include "scheme/ZarviRegisterPanel.h"

class TZarvi_Sensor1 : public TZarviRegisterPanel {
    Q_OBJECT
    Q_PROPERTY(int BackColorNormal READ BackColorNormal WRITE SetBackColorNormal)
    Q_PROPERTY(int BackColorAccident READ BackColorAccident WRITE SetBackColorAccident)
    Q_PROPERTY(int FontColorNormal READ FontColorNormal WRITE SetFontColorNormal)
    Q_PROPERTY(int FontColorAccident READ FontColorAccident WRITE SetFontColorAccident)

public:
    explicit TZarvi_Sensor1(QWidget *parent = nullptr);

    int BackColorNormal() const { return backColorNormal_; }
    int BackColorAccident() const { return backColorAccident_; }
    int FontColorNormal() const { return fontColorNormal_; }
    int FontColorAccident() const { return fontColorAccident_; }
    void SetBackColorNormal(int value);
    void SetBackColorAccident(int value);
    void SetFontColorNormal(int value);
    void SetFontColorAccident(int value);

    // State 1 normal, 0 alarm (both show the text); -1 greys and keeps the text; any
    // other state greys and empties it.
    void SetValue(const QString &text, int state);

private:
    int backColorNormal_ = 0xC0C0C0;
    int backColorAccident_ = 0xC0C0C0;
    int fontColorNormal_ = 0x00FF00;
    int fontColorAccident_ = 0x0000FF;
};
