#ifndef RZUPDATER_FILEDOWNLOADER_P_H
#define RZUPDATER_FILEDOWNLOADER_P_H

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <array>

namespace RzUpdater {

// Speed over the last 50 periods of 100 ms.
class DownloadSpeedMeter
{
public:
    static constexpr int PeriodMs = 100;
    static constexpr int SampleCount = 50;

    // Stores the bytes of one period and returns the new speed (bytes/s).
    qint64 addPeriod(qint64 bytes);
    qint64 speed() const { return m_speed; }

private:
    std::array<qint64, SampleCount> m_samples {};
    quint32 m_sampleCount = 0;
    qint64 m_speed = 0;
};

// "1.50 of 3.00 MiB (512.00 KiB/sec) - 3 second(s) remaining."
QString downloadStatusLine(qint64 received, qint64 total, qint64 speed);
// Seconds left, or -1 when unknown.
int estimatedSecondsLeft(qint64 received, qint64 total, qint64 speed);

} // namespace RzUpdater

#endif // RZUPDATER_FILEDOWNLOADER_P_H
