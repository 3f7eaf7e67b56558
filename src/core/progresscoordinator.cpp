/*
 * Turns the reports of single parts into one percentage that climbs during a run and falls during
 * an undo. A sender is registered with its share first; its reports then reach
 * partProgressChanged, which works the total out anew from finished and pending points and, going
 * forward, the manual ones. setUndoMode drops the registrations and takes the percentage reached
 * as the amount to run down, so undo senders have to be registered after it. reset clears all of
 * this and returns to the forward direction.
 */
#include "core/progresscoordinator.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>

namespace Varnix {

ProgressCoordinator::ProgressCoordinator(QObject *parent)
    : QObject(parent)
{
}

ProgressCoordinator::~ProgressCoordinator() = default;

ProgressCoordinator *ProgressCoordinator::instance()
{
    static ProgressCoordinator *instance = nullptr;
    if (!instance)
        instance = new ProgressCoordinator(qApp);
    return instance;
}

void ProgressCoordinator::registerPartProgress(QObject *sender, const char *signal, double share)
{
    // A direct call clears the entries while the sender is being destroyed; a queued one could
    // come after a new object has taken the address.
    if (!m_partSizes.contains(sender)) {
        connect(sender, &QObject::destroyed, this, &ProgressCoordinator::forgetDestroyed,
            Qt::DirectConnection);
    }
    m_partSizes.insert(sender, share);
    // Registered again, the sender still reports once.
    connect(sender, signal, this, SLOT(partProgressChanged(double)),
        Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection));
}

void ProgressCoordinator::forgetDestroyed(QObject *sender)
{
    // A sender that never reported, or has finished, adds 0 here.
    m_orphanedPercentage += m_pendingPercentages.take(sender);
    m_partSizes.remove(sender);
}

void ProgressCoordinator::disconnectAllSenders()
{
    // This cuts the destroyed signal too, so the hashes must be emptied as well: nothing would
    // remove their keys later.
    for (auto it = m_partSizes.cbegin(); it != m_partSizes.cend(); ++it)
        disconnect(it.key(), nullptr, this, nullptr);
    m_partSizes.clear();
    m_pendingPercentages.clear();
    m_orphanedPercentage = 0;
}

void ProgressCoordinator::reset()
{
    disconnectAllSenders();
    m_labelText.clear();
    m_currentPercentage = 0;
    m_finishedPercentage = 0;
    m_reachedPercentageBeforeUndo = 0;
    m_manualPoints = 0;
    m_reservedPoints = 0;
    m_undoMode = false;
    emit detailTextResetNeeded();
}

void ProgressCoordinator::setUndoMode()
{
    m_undoMode = true;
    disconnectAllSenders();
    // At 62.4 the undo starts from 62, and shares that add up to 1 bring it down to 0.
    m_reachedPercentageBeforeUndo = qRound(m_currentPercentage);
    m_finishedPercentage = m_reachedPercentageBeforeUndo;
}

QString ProgressCoordinator::labelText() const
{
    return m_labelText;
}

void ProgressCoordinator::setLabelText(const QString &text)
{
    if (m_labelText != text)
        m_labelText = text;
}

int ProgressCoordinator::progressInPercentage() const
{
    return qRound(m_currentPercentage);
}

double ProgressCoordinator::pendingOfOthers(QObject *sender) const
{
    double sum = m_orphanedPercentage;
    for (auto it = m_pendingPercentages.cbegin(); it != m_pendingPercentages.cend(); ++it) {
        if (it.key() != sender)
            sum += it.value();
    }
    return sum;
}

double ProgressCoordinator::clamped(double value)
{
    if (value < 0) {
        qDebug() << value << "is smaller than 0 - this should not happen more than once";
        return 0;
    }
    if (value > 100) {
        qDebug() << value << "is bigger than 100 - this should not happen more than once";
        return 100;
    }
    return value;
}

void ProgressCoordinator::partProgressChanged(double fraction)
{
    if (fraction < 0 || fraction > 1) {
        qWarning().noquote() << "The fraction is outside from possible value:"
                             << QString::number(fraction, 'g', 6);
        return;
    }
    if (fraction == 0)
        return;

    QObject *partSender = sender();
    // A repeated completion would count the part twice.
    const auto pendingIt = m_pendingPercentages.constFind(partSender);
    if (fraction == 1 && pendingIt != m_pendingPercentages.constEnd() && pendingIt.value() == 0)
        return;

    // A report still queued when its sender was disconnected finds no share and ends here.
    const double share = m_partSizes.value(partSender, 0);
    if (share == 0) {
        qWarning() << "It seems that this sender was not registered in the right way:"
                   << partSender;
        return;
    }

    double pending = 0;
    if (!m_undoMode) {
        // With 10 manual points and none reserved, 90 are left to the parts: a share of 0.5 at
        // fraction 0.4 gives 18 pending points, and 45 once finished.
        const int available = 100 - m_reservedPoints - m_manualPoints;
        pending = fraction * share * available;
        const double next = clamped(pendingOfOthers(partSender) + m_manualPoints
            + m_finishedPercentage + pending);
        if (qRound(next) < qRound(m_currentPercentage))
            qDebug() << "Something is wrong with the calculation of the progress.";
        m_currentPercentage = next;
        if (fraction == 1) {
            m_finishedPercentage += pending;
            pending = 0;
        }
    } else {
        // From 60 reached, a share of 0.25 is worth 15 points, so fraction 0.5 takes away 7.5.
        pending = fraction * share * m_reachedPercentageBeforeUndo;
        const double next = clamped(pendingOfOthers(partSender) + m_finishedPercentage - pending);
        if (qRound(next) > qRound(m_currentPercentage))
            qDebug() << "Something is wrong with the calculation of the progress.";
        m_currentPercentage = next;
        if (fraction == 1) {
            m_finishedPercentage -= pending;
            pending = 0;
        }
    }
    // The 0 stored on completion is what the check for a repeated completion looks for.
    m_pendingPercentages.insert(partSender, pending);
}

void ProgressCoordinator::addManualPercentagePoints(int value)
{
    // In undo mode the points are counted but the percentage stays, as it may only fall there.
    m_manualPoints += value;
    if (m_undoMode)
        return;
    m_currentPercentage = qMin(m_currentPercentage + value, 100.0);
    QCoreApplication::processEvents();
}

void ProgressCoordinator::addReservePercentagePoints(int value)
{
    // Reserved points narrow the parts' range without being shown: with 1 reserved and no manual
    // points, the parts end at 99.
    m_reservedPoints += value;
}

void ProgressCoordinator::emitDetailTextChanged(const QString &text)
{
    emit detailTextChanged(text);
}

void ProgressCoordinator::emitLabelAndDetailTextChanged(const QString &text)
{
    emit detailTextChanged(text);
    // The label is kept on one line, while the detail text keeps its line breaks.
    setLabelText(QString(text).remove(QLatin1Char('\n')));
    QCoreApplication::processEvents();
}

void ProgressCoordinator::emitDownloadStatus(const QString &status)
{
    emit downloadStatusChanged(status);
}

} // namespace Varnix
