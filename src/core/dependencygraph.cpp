/*
 * Orders names depth first over a hash of target sets: sort() resets the cycle record and starts
 * visit() from each key, and visit() appends a name after going through its targets. Hash order
 * decides between unrelated names, so callers can rely only on the dependency order.
 */
#include "core/dependencygraph.h"

namespace Varnix {

void DependencyGraph::addNode(const QString &node)
{
    m_graph.insert(node, QSet<QString>());
}

void DependencyGraph::addEdges(const QString &node, const QStringList &targets)
{
    QSet<QString> &edges = m_graph[node];
    for (const QString &target : targets)
        edges.insert(target);
}

QStringList DependencyGraph::nodes() const
{
    return m_graph.keys();
}

QStringList DependencyGraph::edges(const QString &node) const
{
    return m_graph.value(node).values();
}

QStringList DependencyGraph::sort()
{
    m_hasCycle = false;
    m_cycle = qMakePair(QString(), QString());
    QSet<QString> visited;
    QSet<QString> done;     // the names already in the result, looked up fast
    QStringList result;
    const QStringList all = nodes();
    for (const QString &node : all)
        visit(node, &visited, &result, &done);
    return result;
}

void DependencyGraph::visit(const QString &node, QSet<QString> *visited, QStringList *result,
    QSet<QString> *done)
{
    if (m_hasCycle)
        return;
    if (!visited->contains(node)) {
        visited->insert(node);
        m_cycle.first = node;
        const QStringList targets = edges(node);
        for (const QString &target : targets)
            visit(target, visited, result, done);
        result->append(node);
        done->insert(node);
    } else if (!done->contains(node)) {
        // Entered but not finished, so the name is still on the current path: with A to B and B to
        // A, starting at A, the cycle reads (B, A).
        m_hasCycle = true;
        m_cycle.second = node;
    }
}

} // namespace Varnix
