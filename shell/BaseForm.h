#pragma once

#include <QMainWindow>

class QLabel;

// The main window.
class TZARVI_MAIN : public QMainWindow {
    Q_OBJECT
public:
    explicit TZARVI_MAIN(QWidget *parent = nullptr);
    ~TZARVI_MAIN() override;

    void UpdateCaption();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *RzStatusPaneStatrUpTime = nullptr;
};

extern TZARVI_MAIN *ZARVI_MAIN;
