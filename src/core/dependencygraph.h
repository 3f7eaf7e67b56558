#ifndef VARNIX_DEPENDENCYGRAPH_H
#define VARNIX_DEPENDENCYGRAPH_H

#include <QtCore/QHash>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QStringList>

namespace Varnix {

// Names and what each of them depends on; sort() lists every name after the
// names it points to. The update run orders the recorded operations of the
// components that own some with it.
class DependencyGraph
{
public:
    // Starts the node afresh: earlier edges of a node added twice are lost.
    void addNode(const QString &node);
    // Creates the node when it is missing.
    void addEdges(const QString &node, const QStringList &targets);

    QStringList nodes() const;
    QStringList edges(const QString &node) const;

    // Depth first; a name that is only a target is part of the result. On a
    // cycle the result stops short and cycle() names the two ends.
    QStringList sort();
    bool hasCycle() const { return m_hasCycle; }
    // The most recently entered name and the one that closed the cycle.
    QPair<QString, QString> cycle() const { return m_cycle; }

private:
    void visit(const QString &node, QSet<QString> *visited, QStringList *result,
        QSet<QString> *done);

    bool m_hasCycle = false;
    QHash<QString, QSet<QString>> m_graph;
    QPair<QString, QString> m_cycle;
};

} // namespace Varnix

#endif // VARNIX_DEPENDENCYGRAPH_H
