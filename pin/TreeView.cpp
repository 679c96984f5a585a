/*
 * Both event handlers save the current index, let QTreeView act first, and emit the signal only if
 * the index then differs.
 */
#include "pin/TreeView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPersistentModelIndex>

TreeView::TreeView(QWidget* parent) : QTreeView(parent) {}

TreeView::~TreeView() = default;

void TreeView::emitIfCurrentChanged(const QModelIndex& before)
{
    const QModelIndex now = currentIndex();
    if (now != before)
        emit itemSelectionChanged(now);
}

void TreeView::mousePressEvent(QMouseEvent* event)
{
    // A persistent index follows rows that the press moves or removes.
    const QPersistentModelIndex before = currentIndex();
    QTreeView::mousePressEvent(event);
    emitIfCurrentChanged(before);
}

void TreeView::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Qt numbers Home, End, the arrows, Page Up and Page Down consecutively, so two comparisons
    // cover them. Other keys skip the check.
    if (key < Qt::Key_Home || key > Qt::Key_PageDown) {
        QTreeView::keyPressEvent(event);
        return;
    }
    const QPersistentModelIndex before = currentIndex();
    QTreeView::keyPressEvent(event);
    emitIfCurrentChanged(before);
}
