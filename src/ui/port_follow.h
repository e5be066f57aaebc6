#pragma once
// Keeps the port on the device the user chose, by its name, while devices
// come and go: at start the stored name wins over the stored row; a chosen
// device that is not there stays chosen, listed and named in a notice, and
// is connected as soon as it appears; one that goes away while playing is
// waited for the same way. Window's thread only.
#include <QObject>

#include <string>

class DeviceWatch;
class Instrument;
class Notice;
class QSocketNotifier;
class QWidget;

class PortFollower : public QObject {
    Q_OBJECT
public:
    // watch null: devices are taken as they are at start; names are still
    // kept and found again at the next start.
    PortFollower(QWidget* area, Instrument& instrument, DeviceWatch* watch, QObject* parent = nullptr);

    // At start, before the port opens: the row to open for the stored row and
    // name. Remembers the name; a name that is not there is wanted.
    int StoredDevice(int row, const std::string& name);
    // Once the window shows: says what is missing, and starts watching.
    void Start();
    // The user picked a device in the dialog (its name is in the settings).
    void Chosen();
    // The device list is read again, and the port follows it.
    void DevicesChanged();

    // The notice of a missing device, over the bars.
    Notice* PortNotice() const { return notice_; }
    // The chosen device is not there.
    bool Missing() const { return missing_; }

signals:
    // Rows came, went or moved: the dialog lists them again.
    void ListChanged();

private:
    void ShowMissing();

    Instrument& instrument_;
    DeviceWatch* watch_;
    Notice* notice_;
    QSocketNotifier* notifier_ = nullptr;
    bool missing_ = false;
};
