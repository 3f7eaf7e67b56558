/*
 * Declares the Qt item model through which views read and change a tree of components. The tree
 * enters through setRootComponents, views read it through the QAbstractItemModel overrides, and a
 * check change can arrive through setData or setCheckedState. Results leave through the two
 * checkStateChanged signals and the four component sets.
 */
#ifndef VARNIX_COMPONENTMODEL_H
#define VARNIX_COMPONENTMODEL_H

#include <QtCore/QAbstractItemModel>
#include <QtCore/QList>
#include <QtCore/QSet>

#include <memory>

namespace Varnix {

class Component;
class ComponentModelPrivate;
class PackageManagerCore;

// The component tree with check boxes: roots and their shown children. A
// check change propagates down to the descendants and up to the ancestors;
// the model state tells whether the check states still equal those of the
// last reset. Owns no component.
class ComponentModel : public QAbstractItemModel
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentModel)

public:
    // Each value is a bit of its own, so a ModelState can hold several at once: AllChecked with
    // DefaultChecked is 0x05.
    enum ModelStateFlag {
        AllChecked = 0x01,
        AllUnchecked = 0x02,
        DefaultChecked = 0x04,
        PartiallyChecked = 0x08
    };
    Q_DECLARE_FLAGS(ModelState, ModelStateFlag)
    Q_FLAG(ModelState)

    ComponentModel(int columns, PackageManagerCore *core);
    // Defined out of line because ComponentModelPrivate is incomplete here and the unique_ptr
    // needs the full type to delete it.
    ~ComponentModel() override;

    QModelIndex index(int row, int column,
        const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value,
        int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
        int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
        int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QSet<Component *> checked() const;
    QSet<Component *> partially() const;
    QSet<Component *> unchecked() const;
    QSet<Component *> uncheckable() const;
    ModelState modelState() const;

    Component *componentFromIndex(const QModelIndex &index) const;
    QModelIndex indexFromComponentName(const QString &name) const;

signals:
    // Both signals share one name, so a connect by member pointer has to pick one with qOverload.
    void checkStateChanged(const QModelIndex &index);
    void checkStateChanged(Varnix::ComponentModel::ModelState state);

public slots:
    // The types carry their namespace because moc records them as text, which string-based
    // connects compare.
    void setRootComponents(QList<Varnix::Component *> rootComponents);
    void setCheckedState(Varnix::ComponentModel::ModelStateFlag state);

private slots:
    void slotModelReset();
    void onVirtualStateChanged();

private:
    QSet<QModelIndex> updateCheckedState(const QSet<Component *> &components,
        Qt::CheckState state);
    void updateAndEmitModelState();
    void emitChanged(const QSet<QModelIndex> &changed);
    void connectVirtualStateChanged(Component *component);

    std::unique_ptr<ComponentModelPrivate> d;
};

} // namespace Varnix

// The operators combine two flag values into a ModelState instead of an int. The metatype macros
// below specialise a Qt template and so must stand outside the namespace.
Q_DECLARE_OPERATORS_FOR_FLAGS(Varnix::ComponentModel::ModelState)
Q_DECLARE_METATYPE(Varnix::ComponentModel::ModelStateFlag)
Q_DECLARE_METATYPE(Varnix::ComponentModel::ModelState)

#endif // VARNIX_COMPONENTMODEL_H
