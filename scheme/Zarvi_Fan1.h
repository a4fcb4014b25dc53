/*
 * Declares the fan widget, which binds a device through DeviceBinding and keeps three register
 * ids: one for the state lamp and one for each button. Every colour and caption property forwards
 * to a private look_ entry by index (0 state, 1 stop, 2 start). The per-part setters go through
 * setBack, setFont, setCaption and showState, which both store the value and paint the part.
 * Register states enter through SetStateState, SetStateStop and SetStateStart, and a button
 * request is recorded in WritePending, whose part PressedPart reads.
 */
#pragma once

// A fan or motor: a state lamp across the top half, a stop button and a start button
// below, each part showing its own register's state. A left release on a button in run
// mode with administrator rights marks that button's toggle as a command to send.

#include "scheme/WidgetBinding.h"
#include "scheme/ZarviPanel.h"

class TZarviPart;

// DomName, DevName, DBID_DOM and DBID_DEV are not declared here, so their accessors come from a
// base; the remaining properties map onto the members below.
class TZarvi_Fan1 : public TZarviPanel, public DeviceBinding {
    Q_OBJECT
    Q_PROPERTY(QString DomName READ DomName WRITE SetDomName)
    Q_PROPERTY(QString DevName READ DevName WRITE SetDevName)
    Q_PROPERTY(QString RegName READ RegName WRITE SetRegName)
    Q_PROPERTY(int DBID_DOM READ DBID_DOM WRITE SetDBID_DOM)
    Q_PROPERTY(int DBID_DEV READ DBID_DEV WRITE SetDBID_DEV)
    Q_PROPERTY(int RegID_State READ RegID_State WRITE SetRegID_State)
    Q_PROPERTY(int RegID_Stop READ RegID_Stop WRITE SetRegID_Stop)
    Q_PROPERTY(int RegID_Start READ RegID_Start WRITE SetRegID_Start)
    Q_PROPERTY(int PanelBackColor READ PanelBackColor WRITE SetPanelBackColor)
    Q_PROPERTY(int StateBackColorOff READ StateBackColorOff WRITE SetStateBackColorOff)
    Q_PROPERTY(int StateBackColorOn READ StateBackColorOn WRITE SetStateBackColorOn)
    Q_PROPERTY(int StopBackColorOff READ StopBackColorOff WRITE SetStopBackColorOff)
    Q_PROPERTY(int StopBackColorOn READ StopBackColorOn WRITE SetStopBackColorOn)
    Q_PROPERTY(int StartBackColorOff READ StartBackColorOff WRITE SetStartBackColorOff)
    Q_PROPERTY(int StartBackColorOn READ StartBackColorOn WRITE SetStartBackColorOn)
    Q_PROPERTY(int StateFontColorOff READ StateFontColorOff WRITE SetStateFontColorOff)
    Q_PROPERTY(int StateFontColorOn READ StateFontColorOn WRITE SetStateFontColorOn)
    Q_PROPERTY(int StopFontColorOff READ StopFontColorOff WRITE SetStopFontColorOff)
    Q_PROPERTY(int StopFontColorOn READ StopFontColorOn WRITE SetStopFontColorOn)
    Q_PROPERTY(int StartFontColorOff READ StartFontColorOff WRITE SetStartFontColorOff)
    Q_PROPERTY(int StartFontColorOn READ StartFontColorOn WRITE SetStartFontColorOn)
    Q_PROPERTY(QString StateCaption READ StateCaption WRITE SetStateCaption)
    Q_PROPERTY(QString StopCaption READ StopCaption WRITE SetStopCaption)
    Q_PROPERTY(QString StartCaption READ StartCaption WRITE SetStartCaption)

public:
    // The three parts; the values are the parts' tags.
    enum TFanPart { StatePart = -1, StopPart = 0, StartPart = 1 };

    // Creates the three parts with their default captions, sizes the panel to 100 by 50 and shows
    // every part grey.
    explicit TZarvi_Fan1(QWidget *parent = nullptr);

    QString RegName() const { return regName_; }
    int RegID_State() const { return regIdState_; }
    int RegID_Stop() const { return regIdStop_; }
    int RegID_Start() const { return regIdStart_; }
    // These setters only store the id or name; nothing is rebound or repainted.
    void SetRegName(const QString &value) { regName_ = value; }
    void SetRegID_State(int value) { regIdState_ = value; }
    void SetRegID_Stop(int value) { regIdStop_ = value; }
    void SetRegID_Start(int value) { regIdStart_ = value; }

    int PanelBackColor() const { return panelBackColor_; }
    void SetPanelBackColor(int value);

    // The look_ index is the part's tag plus one: 0 state label, 1 stop, 2 start.
    int StateBackColorOff() const { return look_[0].backOff; }
    int StateBackColorOn() const { return look_[0].backOn; }
    int StopBackColorOff() const { return look_[1].backOff; }
    int StopBackColorOn() const { return look_[1].backOn; }
    int StartBackColorOff() const { return look_[2].backOff; }
    int StartBackColorOn() const { return look_[2].backOn; }
    int StateFontColorOff() const { return look_[0].fontOff; }
    int StateFontColorOn() const { return look_[0].fontOn; }
    int StopFontColorOff() const { return look_[1].fontOff; }
    int StopFontColorOn() const { return look_[1].fontOn; }
    int StartFontColorOff() const { return look_[2].fontOff; }
    int StartFontColorOn() const { return look_[2].fontOn; }
    QString StateCaption() const { return look_[0].caption; }
    QString StopCaption() const { return look_[1].caption; }
    QString StartCaption() const { return look_[2].caption; }
    // Each setter stores the colour for one state and paints it on the part at once, whichever
    // state the part is in.
    void SetStateBackColorOff(int value) { setBack(0, false, value); }
    void SetStateBackColorOn(int value) { setBack(0, true, value); }
    void SetStopBackColorOff(int value) { setBack(1, false, value); }
    void SetStopBackColorOn(int value) { setBack(1, true, value); }
    void SetStartBackColorOff(int value) { setBack(2, false, value); }
    void SetStartBackColorOn(int value) { setBack(2, true, value); }
    void SetStateFontColorOff(int value) { setFont(0, false, value); }
    void SetStateFontColorOn(int value) { setFont(0, true, value); }
    void SetStopFontColorOff(int value) { setFont(1, false, value); }
    void SetStopFontColorOn(int value) { setFont(1, true, value); }
    void SetStartFontColorOff(int value) { setFont(2, false, value); }
    void SetStartFontColorOn(int value) { setFont(2, true, value); }
    // A caption is stored and shown on its part immediately.
    void SetStateCaption(const QString &value) { setCaption(0, value); }
    void SetStopCaption(const QString &value) { setCaption(1, value); }
    void SetStartCaption(const QString &value) { setCaption(2, value); }

    // 0 off, 1 on, -1 grey; any other state is only stored.
    void SetStateState(int state) { showState(0, state); }
    void SetStateStop(int state) { showState(1, state); }
    void SetStateStart(int state) { showState(2, state); }
    // These return the last state passed in, including values that changed no colours.
    int StateState() const { return look_[0].state; }
    int StopState() const { return look_[1].state; }
    int StartState() const { return look_[2].state; }

    // The part last released under the mouse: -1 none or the state label, 0 stop, 1 start.
    int PressedPart() const { return WritePending.Current().Part; }

    // Lays the label over the top half and splits the bottom half between stop and start, using
    // the panel's current Width and Height.
    void ControlResize() override;

    // Each part is created in the constructor with this panel as parent, so these are non-null
    // afterwards.
    TZarviPart *StateLabel() const { return look_[0].part; }
    TZarviPart *StopButton() const { return look_[1].part; }
    TZarviPart *StartButton() const { return look_[2].part; }

    Register *BoundStateRegister = nullptr;
    Register *BoundStopRegister = nullptr;
    Register *BoundStartRegister = nullptr;
    // The command's value is the index of the named value to write to the pressed
    // button's register (1 when the button showed 0, else 0), its part the button.
    PendingCommand WritePending;

protected:
    void ControlMouseUp(QWidget *part, Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos) override;

private:
    // One entry per part: the part itself, its off and on colours for background and text, its
    // caption and the last state shown.
    struct PartLook {
        TZarviPart *part = nullptr;
        // No defaults here; the initialiser of look_ supplies all four.
        int backOff, backOn, fontOff, fontOn;
        QString caption;
        // -1 matches the grey look the constructor gives every part.
        int state = -1;
    };
    // Callers pass a look_ index from 0 to 2, not a tag.
    void setBack(int i, bool on, int value);
    void setFont(int i, bool on, int value);
    void setCaption(int i, const QString &value);
    void showState(int i, int state);

    QString regName_;
    int regIdState_ = 0;
    int regIdStop_ = 0;
    int regIdStart_ = 0;
    int panelBackColor_ = 0;
    // Per part, in order: the part (created later by the constructor), background off, background
    // on, text off, text on, and the caption the constructor puts on the part.
    PartLook look_[3] = {
        {nullptr, 0xC0C0C0, 0x00FF00, 0x000000, 0x000000, QStringLiteral("state")},
        {nullptr, 0x0000FF, 0x00FF00, 0x000000, 0x000000, QStringLiteral("stop")},
        {nullptr, 0x0000FF, 0x00FF00, 0x000000, 0x000000, QStringLiteral("start")},
    };
};
