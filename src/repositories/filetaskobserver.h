#ifndef VARNIX_FILETASKOBSERVER_H
#define VARNIX_FILETASKOBSERVER_H

#include <QtCore/QCryptographicHash>
#include <QtCore/QObject>

#include <memory>

namespace Varnix {

class BackgroundSha1;

class Observer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Observer)

public:
    Observer() = default;
    ~Observer() override;

    virtual int progressValue() const = 0;
    virtual QString progressText() const = 0;
};

// Counts the bytes of one transfer, hashes them as they arrive and samples
// the speed every 100 ms over the last five seconds. Lives on the thread that
// feeds it; its timer runs in that thread's event loop.
class FileTaskObserver : public Observer
{
    Q_OBJECT
    Q_DISABLE_COPY(FileTaskObserver)

public:
    explicit FileTaskObserver(QCryptographicHash::Algorithm algorithm);
    ~FileTaskObserver() override;

    int progressValue() const override;
    QString progressText() const override;

    QByteArray checksum() const;
    // Shares the bytes with the digest, which may run on a thread of its
    // own: they must not be changed through a raw pointer afterwards.
    void addChecksumData(const QByteArray &data);

    void setBytesToTransfer(qint64 bytes);
    void addBytesTransferred(qint64 bytes);
    void addSample(qint64 sample);

    qint64 bytesTransferred() const { return m_bytesTransferred; }
    qint64 bytesToTransfer() const { return m_bytesToTransfer; }
    qint64 currentSpeed() const { return m_currentSpeed; }

    // Pure forms of the two texts, so that every case can be tested.
    static QString progressText(qint64 transferred, qint64 toTransfer, qint64 speed);
    static QString remainingTimeText(qint64 seconds);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    static constexpr int SampleCount = 50;

    int m_timerId = -1;
    int m_timerInterval = 100; // ms
    qint64 m_bytesTransferred = 0;
    qint64 m_bytesToTransfer = 0;
    qint64 m_samples[SampleCount] = {};
    quint32 m_sampleIndex = 0;
    qint64 m_currentSpeed = 0; // bytes per second
    qint64 m_currentSpeedBin = 0;
    QCryptographicHash m_hash; // for algorithms other than SHA-1
    std::unique_ptr<BackgroundSha1> m_sha1; // SHA-1, at network speed
};

} // namespace Varnix

#endif // VARNIX_FILETASKOBSERVER_H
