#pragma once

#include <QModelIndex>
#include <QTreeView>

// A tree view that reports a change of its current item made with the mouse or the
// navigation keys through one signal, so that a dialog can follow with its buttons.
class TreeView : public QTreeView {
    Q_OBJECT
public:
    explicit TreeView(QWidget* parent = nullptr);
    ~TreeView() override;

signals:
    void itemSelectionChanged(QModelIndex current);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void emitIfCurrentChanged(const QModelIndex& before);
};
