#pragma once

#include <QStyledItemDelegate>

namespace NS_CryptographicTransformationFileDialog {

// Draws the check box of a cell in the cell's middle and toggles it there, by mouse or
// by Space.
class ItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where the indicator of a check cell with this geometry is drawn.
    static QRect indicatorRect(const QStyleOptionViewItem& option);
};

}  // namespace NS_CryptographicTransformationFileDialog
