#ifndef LABELELIDER_H
#define LABELELIDER_H

#include <QHash>
#include <QObject>
#include <QString>

QT_BEGIN_NAMESPACE
class QLabel;
QT_END_NAMESPACE

// Shows texts of any length (long device paths) on labels without letting
// them widen their window: a label given a text here takes the width its
// layout offers, and a text wider than that is shortened in the middle with
// an ellipsis, the whole text then being the label's tooltip. The text is
// fitted again whenever the label is resized.
class LabelElider : public QObject
{
public:
    explicit LabelElider(QObject *parent = nullptr);

    void setText(QLabel *label, const QString &text);
    // The whole text last given for `label` (what it shows when it fits).
    QString fullText(const QLabel *label) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fit(QLabel *label);

    QHash<const QLabel *, QString> texts;
};

#endif // LABELELIDER_H
