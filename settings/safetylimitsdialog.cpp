/*
 * Edits the safety limits in four spin boxes. The constructor fills them from the stored setting.
 * Restore Defaults refills them with a default-built SafetyLimits and stores nothing. Accepting
 * reads them back, stores them and emits limitsApplied before the dialog closes.
 */
#include "safetylimitsdialog.h"
#include "ui_safetylimitsdialog.h"

#include <QPushButton>

SafetyLimitsDialog::SafetyLimitsDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::SafetyLimitsDialog)
{
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &SafetyLimitsDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &SafetyLimitsDialog::reject);
    connect(ui->buttonBox->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
            [this] { showLimits(SafetyLimits()); });
    showLimits(safetyLimitsSetting());
}

SafetyLimitsDialog::~SafetyLimitsDialog() = default;

void SafetyLimitsDialog::showLimits(const SafetyLimits &limits)
{
    ui->overpressureSpin->setValue(limits.overpressure);
    ui->inflationSpin->setValue(limits.inflationTime);
    ui->exhaustSpin->setValue(limits.exhaustTime);
    ui->answerSpin->setValue(limits.answerTime);
}

SafetyLimits SafetyLimitsDialog::enteredLimits() const
{
    SafetyLimits limits;
    limits.overpressure = ui->overpressureSpin->value();
    limits.inflationTime = ui->inflationSpin->value();
    limits.exhaustTime = ui->exhaustSpin->value();
    limits.answerTime = ui->answerSpin->value();
    return limits;
}

void SafetyLimitsDialog::accept()
{
    const SafetyLimits limits = enteredLimits();
    // The limits are stored before the signal, so a receiver that reads the setting already sees
    // them.
    setSafetyLimitsSetting(limits);
    emit limitsApplied(limits);
    QDialog::accept();
}
