#include "labelelider.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>

LabelElider::LabelElider(QObject *parent)
    : QObject(parent)
{
}

void LabelElider::setText(QLabel *label, const QString &text)
{
    if (!texts.contains(label)) {
        // The layout gives the label the room there is instead of the room
        // its text would like.
        QSizePolicy policy = label->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Ignored);
        label->setSizePolicy(policy);
        label->installEventFilter(this);
        connect(label, &QObject::destroyed, this, [this, label] { texts.remove(label); });
    }
    texts.insert(label, text);
    fit(label);
}

QString LabelElider::fullText(const QLabel *label) const
{
    return texts.value(label);
}

bool LabelElider::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange) {
        auto *label = static_cast<QLabel *>(watched);
        if (texts.contains(label))
            fit(label);
    }
    return QObject::eventFilter(watched, event);
}

void LabelElider::fit(QLabel *label)
{
    const QString text = texts.value(label);
    // Until the label has been laid out its width means nothing: show the
    // whole text, the first resize fits it.
    const int room = label->contentsRect().width() - 2 * label->margin();
    const bool laidOut = label->testAttribute(Qt::WA_Resized) || label->isVisible();
    const QString shown = laidOut ? label->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(0, room))
                                  : text;
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
}
