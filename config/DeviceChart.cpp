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
    if (!Loading) {
        Device_->IntervalMeas = RzComboBoxlMeasInterval->currentIndex();
        Device_->Interval = RzSpinEditlInterval->value();
    }
    if (host_)
        host_->SetChartPeriod(Device_->HistorySpan());
    if (Loading)
        return;
    save(RzSpinEditlInterval);
    LoadDeviceHistory();
    ShowDeviceChart();
}

void TDeviceOptions::LoadChannelHistory(KlChannel *channel)
{
    if (!channel || !Device_ || channel->GetHide() || !channel->GetChartDev())
        return;
    channel->SetHistoryQuery(HistoryStart(Device_->HistorySpan()));
    channel->OpenHistoryQuery();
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
        // A line on the chart shows the rows just read.
        if (chart && c->QueryOpen && chart->HasChannelSeries(*c)) {
            c->FetchHistory(-1);
            chart->BindChannelSeries(*c);
        }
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
    if (chart->HasChannelSeries(*channel)) {
        channel->FetchHistory(-1);
        chart->BindChannelSeries(*channel);
    }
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
