/*
 * Centres a cell's check box and lets it be toggled there. Painting and mouse handling both take
 * the box's place from indicatorRect, so the spot that reacts is the spot that is drawn. Cells
 * without a check state are painted by the base class and ignore editor events here.
 */
#include "app/ItemDelegate.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace NS_CryptographicTransformationFileDialog {

QRect ItemDelegate::indicatorRect(const QStyleOptionViewItem& option)
{
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    // The style supplies the indicator's size alone; its usual position at the cell's edge is
    // dropped for the centre.
    const QRect indicator = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, option.widget);
    return QStyle::alignedRect(option.direction, Qt::AlignCenter, indicator.size(), option.rect);
}

void ItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant state = index.data(Qt::CheckStateRole);
    if (!state.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem cell = option;
    // Fills in the model's data, which the bare option lacks.
    initStyleOption(&cell, index);
    const QStyle* style = cell.widget ? cell.widget->style() : QApplication::style();
    // The cell's background and selection without its own indicator or text.
    cell.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    cell.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);

    QStyleOptionViewItem check = option;
    initStyleOption(&check, index);
    check.rect = indicatorRect(check);
    // The focus frame belongs to the whole cell, so the box is drawn without one.
    check.state &= ~QStyle::State_HasFocus;
    check.state |= state.toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
    style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, check.widget);
}

bool ItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                               const QModelIndex& index)
{
    const Qt::ItemFlags flags = model->flags(index);
    // A disabled or not checkable cell is left unchanged, whatever the event.
    if (!(flags & Qt::ItemIsUserCheckable) || !(flags & Qt::ItemIsEnabled))
        return false;
    const QVariant state = index.data(Qt::CheckStateRole);
    if (!state.isValid())
        return false;

    if (event->type() == QEvent::MouseButtonRelease) {
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        if (!indicatorRect(cell).contains(static_cast<QMouseEvent*>(event)->pos()))
            return false;
    } else if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        // The default delegate would toggle on these too, off the indicator.
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        // A press on the box is reported as handled without a change; the release that follows
        // toggles it.
        return indicatorRect(cell).contains(static_cast<QMouseEvent*>(event)->pos());
    } else if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Select)
            return false;
    } else {
        return false;
    }
    // A partially checked box becomes checked, since anything but Checked leads to Checked.
    const Qt::CheckState next = state.toInt() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
    return model->setData(index, next, Qt::CheckStateRole);
}

}  // namespace NS_CryptographicTransformationFileDialog
