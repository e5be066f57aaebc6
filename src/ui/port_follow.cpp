#include "ui/port_follow.h"

#include "engine/device_watch.h"
#include "engine/instrument.h"
#include "ui/notice.h"

#include <QSocketNotifier>
#include <QString>

PortFollower::PortFollower(QWidget* area, Instrument& instrument, DeviceWatch* watch, QObject* parent)
    : QObject(parent)
    , instrument_(instrument)
    , watch_(watch)
    , notice_(new Notice(area, Notice::Place::Top))
{
    notice_->setObjectName(QStringLiteral("PortNotice"));
}

int PortFollower::StoredDevice(int row, const std::string& name)
{
    instrument_.Sound.DriverName = name;
    if (name.empty())
        return row;
    // Wanted whether there or not: one that goes later stays listed, marked.
    if (watch_)
        watch_->Want(name);
    const int found = FindDevice(instrument_.Devices, name);
    if (!watch_)
        return found >= 0 ? found : row;
    // One that is not there is listed by its name and marked missing; opening
    // it fails, so the port stays closed (messages dropped) until it appears.
    // Its old row may be another device by now and is not opened.
    missing_ = found < 0 || !watch_->Present(found);
    return found;
}

void PortFollower::Start()
{
    if (missing_)
        ShowMissing();
    if (!watch_ || notifier_)
        return;
    const int fd = watch_->ChangeFd();
    if (fd < 0)
        return;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { DevicesChanged(); });
}

void PortFollower::Chosen()
{
    const std::string& name = instrument_.Sound.DriverName;
    TMidiPort* port = instrument_.MidiPort.get();
    if (watch_) {
        // A device wanted before leaves the list now that another is chosen.
        watch_->Want(name);
        emit ListChanged();
    }
    const int row = FindDevice(instrument_.Devices, name);
    if (port && row >= 0)
        port->DeviceId = row;
    missing_ = watch_ && !name.empty() && (row < 0 || !watch_->Present(row));
    if (missing_)
        ShowMissing();
    else
        notice_->Hide();
}

void PortFollower::DevicesChanged()
{
    if (!watch_)
        return;
    TMidiPort* port = instrument_.MidiPort.get();
    // A device known only by its row (a file from before names were kept):
    // the row is about to move, so it is held by its name from now on.
    if (port && instrument_.Sound.DriverName.empty()) {
        std::string name;
        if (instrument_.Devices.GetDevName(port->DeviceId, name) == MMSYSERR_NOERROR && !name.empty()) {
            instrument_.Sound.DriverName = name;
            watch_->Want(name);
        }
    }
    const bool changed = watch_->Refresh();
    const std::string& name = instrument_.Sound.DriverName;
    if (port && !name.empty()) {
        const int row = FindDevice(instrument_.Devices, name);
        const bool present = row >= 0 && watch_->Present(row);
        if (present && (missing_ || port->Handle == 0)) {
            // It came (back): played at once, with the sound settings.
            port->Close();
            port->DeviceId = row;
            port->Open();
            port->ApplyChannelSetup(instrument_.Sound.Volume, instrument_.Sound.Stereo);
            if (port->Handle != 0) {
                missing_ = false;
                notice_->Show(tr("「%1」につなぎました。"), QString::fromStdString(name), {}, Notice::kShowMs);
            }
        } else if (!present && !missing_) {
            // Gone while it played: the port closes, as for a device that
            // does not open, and waits for it.
            port->Close();
            if (row >= 0)
                port->DeviceId = row;
            missing_ = true;
            ShowMissing();
        } else if (row >= 0) {
            port->DeviceId = row;
        }
    }
    if (changed)
        emit ListChanged();
}

void PortFollower::ShowMissing()
{
    notice_->Show(tr("「%1」が見つかりません。現れしだい、つないで鳴らします。"),
                  QString::fromStdString(instrument_.Sound.DriverName), {}, 0);
}
