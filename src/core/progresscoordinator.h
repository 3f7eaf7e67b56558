#ifndef VARNIX_PROGRESSCOORDINATOR_H
#define VARNIX_PROGRESSCOORDINATOR_H

#include <QtCore/QHash>
#include <QtCore/QObject>

namespace Varnix {

// Joins the progress of the parts of a run (the download job, each
// operation, each undo step) and the points the runs add by hand into one
// percentage, and carries the run's label and detail text. One per process,
// in the main thread; reports from pool threads arrive queued.
class ProgressCoordinator : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ProgressCoordinator)

public:
    // Created on first use with the application object as parent.
    static ProgressCoordinator *instance();
    ~ProgressCoordinator() override;

    // share: the sender's fraction of the range left to parts; replaces an
    // earlier share of the same sender. signal in SIGNAL() form.
    void registerPartProgress(QObject *sender, const char *signal, double share);

signals:
    void detailTextChanged(const QString &text);
    void detailTextResetNeeded();
    void downloadStatusChanged(const QString &status);

public slots:
    void reset();
    void setUndoMode();

    QString labelText() const;
    void setLabelText(const QString &text);

    int progressInPercentage() const;
    void partProgressChanged(double fraction);

    void addManualPercentagePoints(int value);
    void addReservePercentagePoints(int value);

    void emitDetailTextChanged(const QString &text);
    void emitLabelAndDetailTextChanged(const QString &text);
    void emitDownloadStatus(const QString &status);

private:
    explicit ProgressCoordinator(QObject *parent);
    void disconnectAllSenders();
    double pendingOfOthers(QObject *sender) const;
    static double clamped(double value);

    void forgetDestroyed(QObject *sender);

    // Keyed by the sender's address while it lives; a sender that goes away
    // leaves its pending points in m_orphanedPercentage, so that a later
    // object at the same address starts afresh.
    QHash<QObject *, double> m_partSizes;
    QHash<QObject *, double> m_pendingPercentages;
    double m_orphanedPercentage = 0;
    QString m_labelText;
    double m_currentPercentage = 0;
    double m_finishedPercentage = 0;   // in undo mode: the points still left
    int m_manualPoints = 0;
    int m_reservedPoints = 0;
    bool m_undoMode = false;
    double m_reachedPercentageBeforeUndo = 0;
};

} // namespace Varnix

#endif // VARNIX_PROGRESSCOORDINATOR_H
