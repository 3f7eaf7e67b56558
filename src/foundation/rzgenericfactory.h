#ifndef RZGENERICFACTORY_H
#define RZGENERICFACTORY_H

#include <QtCore/QHash>

#include <functional>

// Maps keys to creator functions. Behind the operation, downloader and
// wizard-page factories. Frees its tables, never a product: the caller of
// create() owns what it gets.
template <typename BASE, typename IDENTIFIER, typename ARGUMENT = void *>
class RzGenericFactory
{
public:
    virtual ~RzGenericFactory() = default;

    using Creator = std::function<BASE *()>;
    using CreatorWithArgument = std::function<BASE *(ARGUMENT)>;

    template <typename T>
    void registerCreator(const IDENTIFIER &id)
    {
        m_creators.insert(id, [] { return new T(); });
    }

    template <typename T>
    void registerCreatorWithArgument(const IDENTIFIER &id)
    {
        m_argumentCreators.insert(id, [](ARGUMENT argument) { return new T(argument); });
    }

    void registerCreator(const IDENTIFIER &id, const Creator &creator)
    {
        m_creators.insert(id, creator);
    }

    bool containsProduct(const IDENTIFIER &id) const
    {
        return m_creators.contains(id) || m_argumentCreators.contains(id);
    }

    BASE *create(const IDENTIFIER &id) const
    {
        const auto it = m_creators.constFind(id);
        return it == m_creators.constEnd() ? nullptr : (*it)();
    }

    BASE *create(const IDENTIFIER &id, ARGUMENT argument) const
    {
        const auto it = m_argumentCreators.constFind(id);
        return it == m_argumentCreators.constEnd() ? nullptr : (*it)(argument);
    }

    // Keys of the no-argument table, in no particular order.
    QList<IDENTIFIER> keys() const { return m_creators.keys(); }

protected:
    RzGenericFactory() = default;

private:
    Q_DISABLE_COPY(RzGenericFactory)

    QHash<IDENTIFIER, Creator> m_creators;
    QHash<IDENTIFIER, CreatorWithArgument> m_argumentCreators;
};

#endif // RZGENERICFACTORY_H
