#pragma once

// A circular lamp: a painted circle whose brush shows the state. It has no parts; its
// own mouse events go to the scheme frame.

#include "scheme/WidgetBinding.h"
#include "scheme/ZarviShape.h"

class TZarvi_Led2 : public TZarviShape, public RegisterBinding {
    Q_OBJECT
    Q_PROPERTY(QString DomName READ DomName WRITE SetDomName)
    Q_PROPERTY(QString DevName READ DevName WRITE SetDevName)
    Q_PROPERTY(QString RegName READ RegName WRITE SetRegName)
    Q_PROPERTY(int DBID_DOM READ DBID_DOM WRITE SetDBID_DOM)
    Q_PROPERTY(int DBID_DEV READ DBID_DEV WRITE SetDBID_DEV)
    Q_PROPERTY(int RegID READ RegID WRITE SetRegID)
    Q_PROPERTY(int State READ State WRITE SetState)
    Q_PROPERTY(int BackColorOn READ BackColorOn WRITE SetBackColorOn)
    Q_PROPERTY(int BackColorOff READ BackColorOff WRITE SetBackColorOff)

public:
    explicit TZarvi_Led2(QWidget *parent = nullptr);

    int State() const { return state_; }
    int BackColorOn() const { return backColorOn_; }
    int BackColorOff() const { return backColorOff_; }
    // 1 on, 0 off, any other value grey.
    void SetState(int state);
    void SetBackColorOn(int value);
    void SetBackColorOff(int value);

    // The brush's colour as 0x00BBGGRR (kNoColor for no brush).
    int BrushColor() const;

private:
    void setBrushColor(int value);

    int state_ = -1;
    int backColorOn_ = 0x00FF00;
    int backColorOff_ = 0x0000FF;
};
