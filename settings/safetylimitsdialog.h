#ifndef SAFETYLIMITSDIALOG_H
#define SAFETYLIMITSDIALOG_H

#include "safetylimits.h"

#include <QDialog>

#include <memory>

namespace Ui {
class SafetyLimitsDialog;
}

// The safety watch's limits (工具 → 安全限值): the highest cuff pressure,
// the longest inflation, the longest exhaust after an end or reset, and the
// longest wait for the module's answer. OK keeps them in the settings and
// says so with limitsApplied(); Cancel leaves them as they were.
class SafetyLimitsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SafetyLimitsDialog(QWidget *parent = nullptr);
    ~SafetyLimitsDialog() override;

    // Shows `limits` in the fields.
    void showLimits(const SafetyLimits &limits);
    SafetyLimits enteredLimits() const;

    void accept() override;

signals:
    void limitsApplied(const SafetyLimits &limits);

private:
    std::unique_ptr<Ui::SafetyLimitsDialog> ui;
};

#endif // SAFETYLIMITSDIALOG_H
