#pragma once

// The parameter editor: the setting registers of one device by category, read from
// the device one parameter per request, edited with checked input, written back one
// register per request, kept in parameter files; plus the regulator's Start and Stop.

#include "comm/tools/ParamCodec.h"
#include "comm/tools/ParamJob.h"
#include "shell/tools/RegulatorControl.h"
#include "shell/tools/ToolHost.h"
#include "gui/UnsavedWork.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class KlDevice;
class LineTask;
class Register;
class RegistrySet;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QGroupBox;

class TADForm : public QDialog, public UnsavedWork {
    Q_OBJECT
public:
    explicit TADForm(QWidget *parent = nullptr);
    ~TADForm() override;

    // 2 for a null device, -1 when the link cannot be opened or the device is of
    // another type, otherwise the window's result.
    int OpenForDevice(KlDevice *device);
    // The same without showing the window: 0 when it may be shown.
    int PrepareForDevice(KlDevice *device);

    void FillCategories();
    void RzCheckTreeDevChange();
    void BuildParameterControls(RegistrySet *set);
    void OnDPControlChange(QComboBox *control);

    void ButtonMonitorClick();
    void BtnPauseClick();
    void BtnCancelClick();
    void ReadSelectedParameters();
    void BtnApplyClick();
    void WriterTimer();
    void ButtonSaveClick();
    void ButtonOpenClick();
    void QueryRunState();
    void BtnStartClick();
    void BtnStopClick();

    // A read or write is running on its thread (its results arrive by events).
    bool Operating() const { return operating_; }
    // The device's identity or run state is being asked on the tool's thread (reading
    // and writing wait for the identity; a device of another type closes the window
    // with -1).
    bool AskingDevice() const;
    // Ends a running read or write without waiting for its reports (the model goes).
    void StopJob();
    QString DropUnsavedWork() override;

    // Chooses a parameter file: save or open, initial folder. Default: the file dialogs.
    std::function<QString(bool save, const QString &folder)> ChooseFile;

    int EditedCount = 0;
    bool CancelRequested = false;
    bool MoreToRead = false;
    KlDevice *EditedDevice = nullptr;
    std::vector<QComboBox *> ParamControls;
    std::vector<QLabel *> ParamLabels;

    QWidget *tbrMain;
    QLabel *RzLabel3, *RzLabel7, *RzLabel2;
    QToolButton *BtnOpenConfig, *BtnSaveConfig, *BtnUpdate, *BtnApply, *BtnStart, *BtnStop;
    QSplitter *RzSplitter1;
    QLabel *RzPanel3;
    QTreeWidget *RzCheckTreeDev;
    QGroupBox *RzPanel4;
    QScrollArea *ScrollBox;
    QWidget *RzPanel5;
    QLabel *RzLabel1;
    QProgressBar *OpProgress;
    QPushButton *BtnPause, *BtnCancel;
    QLabel *RzStatusPane1;

public:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    RegulatorControl::ShowState runButtons();
    bool confirmClose();
    void formClose();
    void refreshEditState();
    Register *registerOf(int category, int index) const;
    int selectedCategory() const;  // -1: root or nothing
    bool categoryChecked(int category) const;
    bool anyChecked() const;
    void lampTx();
    void lampRx();
    void markControl(QComboBox *control, bool bad);
    // The values in step with the device of the registers edited since, by REG_ID:
    // closing puts them back (the setters keep only one step of history).
    void rememberSynced(Register *r);
    std::map<int, std::pair<Param::Value, int>> synced_;
    // Texts in value controls that are no value of their register (out of range, a part
    // of a unit, no number, none), by REG_ID: nothing is written while one is there, and
    // the category shows it again when it is built anew.
    std::map<int, QString> unwritable_;
    // Writing to the device or to a parameter file is refused (and said, naming the
    // parameters) while such a text is there.
    bool refuseUnwritable();
    bool startJob(Param::Job::Kind kind, std::vector<Param::JobItem> items, Param::JobCallbacks cb);
    // The registers of the running job, by the job's item index.
    std::vector<Register *> jobRegisters_;
    std::unique_ptr<Param::Job> job_;
    // The device edited as the model has it now: null once it is gone, and what arrives
    // for it then is dropped.
    ToolDeviceRef edited_;
    // True once the edited device is gone: its job is cancelled and the window's commands
    // that reach the device are off.
    bool deviceGone();
    void startIdentityCheck();
    void identityChecked(bool answered, uint16_t id);
    void taskFailed();
    // A dialogue ended by a fault of ours: the window says so.
    void jobFailed();
    void runStateRead(bool answered, uint16_t value);
    void writeInterrupted();
    // Closing while an operation runs: a read is cancelled, a write stops between two
    // registers.
    void cancelOperation();
    std::unique_ptr<LineTask> identity_, runState_;
    bool identifying_ = false;
    bool runStateDue_ = false;
    bool closed_ = false;
    // A read or write runs on its thread.
    bool operating_ = false;
    bool writing_ = false;
    bool building_ = false;
};

// The editor window while one is open.
extern TADForm *ADForm;

// Conversions between a description's register and the editor's value forms.
Param::Info ParamInfoOf(const Register &r);
Param::Value ParamValueOf(const Register &r);
void StoreParamValue(Register &r, const Param::Value &v);
