#pragma once

// A set-point slider: a caption, the value in digits and a horizontal track bar. Only
// the operator dragging the thumb in run mode with administrator rights marks the new
// position as a command; positions set by the program never do.

#include "scheme/ZarviRegisterPanel.h"

#include <QSlider>

class TZarviPart;

// The slider's track bar: ticks every 5, a status frame around the track, no focus; a
// click on the track beside the thumb and the wheel leave the thumb where it is.
class TZarviTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TZarviTrackBar(QWidget *parent);
    void SetColor(int value);
    int Color() const { return color_; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int color_ = 0;
};

class TZarvi_Slider1 : public TZarviRegisterPanel {
    Q_OBJECT
    Q_PROPERTY(int RegWR READ RegWR WRITE SetRegWR)
    Q_PROPERTY(int RegRD READ RegRD WRITE SetRegRD)
    Q_PROPERTY(int Pos READ Pos WRITE SetPos)
    Q_PROPERTY(int Min READ Min WRITE SetMin)
    Q_PROPERTY(int Max READ Max WRITE SetMax)
    Q_PROPERTY(QString CaptionText READ CaptionText WRITE SetCaptionText)
    Q_PROPERTY(int CaptionBackColor READ CaptionBackColor WRITE SetCaptionBackColor)
    Q_PROPERTY(int CaptionFontColor READ CaptionFontColor WRITE SetCaptionFontColor)
    Q_PROPERTY(int CaptionFontHeight READ CaptionFontHeight WRITE SetCaptionFontHeight)
    Q_PROPERTY(int ValueBackColor READ ValueBackColor WRITE SetValueBackColor)
    Q_PROPERTY(int ValueFontColor READ ValueFontColor WRITE SetValueFontColor)
    Q_PROPERTY(int ValueFontHeight READ ValueFontHeight WRITE SetValueFontHeight)
    Q_PROPERTY(int TrackBarColor READ TrackBarColor WRITE SetTrackBarColor)
    Q_PROPERTY(int TrackBarHeight READ TrackBarHeight WRITE SetTrackBarHeight)

public:
    explicit TZarvi_Slider1(QWidget *parent = nullptr);

    int RegWR() const { return regWR_; }
    int RegRD() const { return regRD_; }
    void SetRegWR(int value) { regWR_ = value; }
    void SetRegRD(int value) { regRD_ = value; }

    int Pos() const { return pos_; }
    int Min() const { return min_; }
    int Max() const { return max_; }
    // Below 0: the not-connected look (the thumb and the digits stay); otherwise the
    // normal look and the thumb at the position, kept within the track.
    void SetPos(int position);
    // Stored as given; the track keeps its minimum below its maximum (with a minimum at
    // or above the maximum the track runs from the maximum - 1 to the maximum).
    void SetMin(int value);
    void SetMax(int value);

    QString CaptionText() const { return captionText_; }
    int CaptionBackColor() const { return captionBackColor_; }
    int CaptionFontColor() const { return captionFontColor_; }
    int CaptionFontHeight() const { return captionFontHeight_; }
    int ValueBackColor() const { return valueBackColor_; }
    int ValueFontColor() const { return valueFontColor_; }
    int ValueFontHeight() const { return valueFontHeight_; }
    int TrackBarColor() const { return trackBarColor_; }
    int TrackBarHeight() const { return trackBarHeight_; }
    void SetCaptionText(const QString &value);
    void SetCaptionBackColor(int value);
    void SetCaptionFontColor(int value);
    void SetCaptionFontHeight(int value);
    void SetValueBackColor(int value);
    void SetValueFontColor(int value);
    void SetValueFontHeight(int value);
    void SetTrackBarColor(int value);
    void SetTrackBarHeight(int value);

    // Unbinds: no bound objects, ids -1, names empty, the built-in hint.
    void InitComp();

    void ControlResize() override;

    TZarviPart *CaptionLabel() const { return captionLabel_; }
    TZarviPart *ValueLabel() const { return valueLabel_; }
    TZarviTrackBar *TrackBar() const { return trackBar_; }

    Register *BoundWriteRegister = nullptr;
    Register *BoundReadRegister = nullptr;
    int LinkState = -1;  // 1 connected, -1 not connected
    // The command's value is the position to write.
    PendingCommand WritePending;

private:
    void TrackBarChange();
    void applyRange();

    TZarviPart *captionLabel_ = nullptr;
    TZarviPart *valueLabel_ = nullptr;
    TZarviTrackBar *trackBar_ = nullptr;
    bool programMove_ = false;  // the program moves the thumb: no command
    int regWR_ = -1;
    int regRD_ = -1;
    int pos_ = 0;
    int min_ = 0;
    int max_ = 100;
    QString captionText_;
    int captionBackColor_ = 0xC0C0C0;
    int captionFontColor_ = 0x000000;
    int captionFontHeight_ = 16;
    int valueBackColor_ = 0xC0C0C0;
    int valueFontColor_ = 0xFF0000;
    int valueFontHeight_ = 18;
    int trackBarColor_ = 0xA4A0A0;
    int trackBarHeight_ = 36;
};
