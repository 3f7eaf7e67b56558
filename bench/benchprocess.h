#ifndef VNXBENCH_BENCHPROCESS_H
#define VNXBENCH_BENCHPROCESS_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

// What the benchmarks share: measured children, medians, options.
namespace VnxBench {

struct ChildOptions
{
    enum Output { Inherit, Discard, Capture };
    // Capture reads the stream into ChildResult::output; both captured mix
    // into that one text, in the order the child wrote them.
    Output standardOutput = Discard;
    Output standardError = Inherit;
    // "NAME=value" entries; empty: the child inherits ours.
    QStringList environment;
    // Empty: ours.
    QString workingDirectory;
};

struct ChildResult
{
    double seconds = 0; // wall time from fork to wait
    double cpuSeconds = 0; // user and system, all threads
    // The kernel's peak resident size of the child, or of the largest of
    // the descendants it waited for (a maximum, never a sum).
    qint64 peakKiB = 0;
    int exitCode = -1; // -1: killed by a signal
    QByteArray output;

    bool succeeded() const { return exitCode == 0; }
};

// Forks and runs program (a path, else looked up on PATH), waits for it and
// measures it from the outside. A program that cannot be found or started
// ends the benchmark with a message.
ChildResult runChild(const QString &program, const QStringList &arguments,
    const ChildOptions &options = ChildOptions());

// One side's measurements over the rounds of a comparison.
struct Series
{
    QVector<double> seconds;
    QVector<double> cpuSeconds;
    qint64 peakKiB = 0; // the highest of the rounds

    void add(const ChildResult &round);
    double medianSeconds() const;
    double medianCpuSeconds() const;
};

// Prints "<benchmark>: text" and ends the benchmark with exit code 1.
[[noreturn]] void die(const QString &text);

// The middle value; the mean of the two middle ones for an even count.
double median(QVector<double> values);

// Our own resident size now, in KiB (-1 when unknown): what every forked
// child starts from.
qint64 residentKiB();

// Points HOME, the XDG folders, TMPDIR and the registry stand-in at fresh
// folders below sandbox (emptied first), so that nothing of a measured run
// reaches the person's own folders.
void useSandbox(const QString &sandbox);

// Removes "name value" from arguments and returns the value; fallback when
// the option is not there. An option without a value ends the benchmark.
QString takeOption(QStringList *arguments, const QString &name, const QString &fallback);

} // namespace VnxBench

#endif // VNXBENCH_BENCHPROCESS_H
