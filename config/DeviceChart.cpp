// The device panel's chart side: the display range of the device, the history queries of
// its channels, their lines on the main chart and the left-axis title.

#include "config/ChartLookControls.h"
#include "config/DeviceOptionsFrame.h"
#include "config/PanelHost.h"
#include "config/PanelKit.h"
#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>

void TDeviceOptions::RzSpinEditlIntervalChange()
{
    if (!Device_)
        return;
    if (RzSpinEditlInterval->value() > RzSpinEditlInterval->maximum())
        RzSpinEditlInterval->setValue(RzSpinEditlInterval->maximum());
    // The fill shows the device's window (an edit may cut it to its range); only a value
    // set here is taken.
    const int storedMeas = Device_->IntervalMeas;
    const int stored = Device_->Interval;
    if (!Loading) {
        Device_->IntervalMeas = RzComboBoxlMeasInterval->currentIndex();
        Device_->Interval = RzSpinEditlInterval->value();
    }
    if (host_)
        host_->SetChartPeriod(Device_->HistorySpan());
    if (Loading)
        return;
    if (!save(RzSpinEditlInterval)) {
        // Not stored: the window stays the stored one.
        Device_->IntervalMeas = storedMeas;
        Device_->Interval = stored;
        resave();
        showStoredRange(RzSpinEditlInterval, RzComboBoxlMeasInterval, stored, storedMeas);
        if (host_)
            host_->SetChartPeriod(Device_->HistorySpan());
        return;
    }
    LoadDeviceHistory();
    ShowDeviceChart();
}

void TDeviceOptions::LoadChannelHistory(KlChannel *channel)
{
    if (!channel || !Device_ || channel->GetHide() || !channel->GetChartDev())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime from = HistoryStart(Device_->HistorySpan(), now);
    channel->SetHistoryQuery(from);
    // The line on the chart reads the window itself, off the window's thread.
    if (PanelChart *chart = host_ ? host_->Chart() : nullptr)
        chart->LoadChannelSeries(*channel, from, now);
}

void TDeviceOptions::LoadDeviceHistory()
{
    if (!Device_)
        return;
    const double span = Device_->HistorySpan();
    if (host_)
        host_->SetChartPeriod(span);
    PanelChart *chart = host_ ? host_->Chart() : nullptr;
    AxisTitle title;
    for (int i = 0; i < Device_->ChannelCount(); ++i) {
        KlChannel *c = Device_->GetChannel(i);
        if (!c)
            continue;
        LoadChannelHistory(c);
        title.Add(*c);
    }
    if (chart) {
        const QDateTime now = QDateTime::currentDateTime();
        chart->SetLeftTitle(title.Text());
        chart->SetTimeWindow(HistoryStart(span, now), now);
    }
}

void TDeviceOptions::ShowChannelSeries(KlChannel *channel)
{
    PanelChart *chart = host_ ? host_->Chart() : nullptr;
    if (!channel || !chart || !host_->ChartShown())
        return;
    if (channel->GetHide() || !channel->GetChartDev()) {
        chart->RemoveChannelSeries(channel->ChannelIdx);
        channel->CloseQuery();
        return;
    }
    const LineLook line = ReadLineLook(IniFile(SettingsIniPath), channel->ChannelIdx);
    ChannelSeriesLook look;
    look.Title = channel->GetName();
    look.Colour = line.Colour;
    look.Width = line.Width;
    look.Style = line.Style;
    look.Marks = Look->CheckBoxMarker->isChecked();
    look.Points = Look->CheckBoxPoints->isChecked();
    chart->AddChannelSeries(*channel, look);
    LoadChannelHistory(channel);
}

void TDeviceOptions::ShowDeviceChart()
{
    PanelChart *chart = host_ ? host_->Chart() : nullptr;
    if (!Device_ || !chart || !host_->ChartShown())
        return;
    chart->ClearSeries();
    for (int i = 0; i < Device_->ChannelCount(); ++i)
        ShowChannelSeries(Device_->GetChannel(i));
}
